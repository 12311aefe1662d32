// A minimal LV2 host over lilv for the plug-in's LV2 test: it finds a plug-in by URI on the
// LV2 path, renders a WAV file through it in fixed blocks and reports the latency the
// plug-in announces on its latency port.
//   lv2_render_host URI IN.wav OUT.wav [--block N] [--set ID=VALUE ...]
// Each --set is sent as a patch:Set of the parameter <URI:ID> to its plain VALUE before the
// first block, as a host does when it restores a session. A mono file feeds every audio
// input.
// Debian's lv2apply cannot host this plug-in: it offers none of the features JUCE's LV2
// wrapper requires (URID map, options with the maximum block length, bounded block
// length) and refuses atom ports.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

namespace
{
// One --set argument: the part before the first '=' becomes id, the part after it is parsed by
// std::stof into value.
struct Setting
{
  std::string id;
  float value = 0.0f;
};

struct Arguments
{
  std::string uri;
  std::string input;
  std::string output;
  int block = 512;
  std::vector<Setting> settings;
};

// Flags are read in pairs from the fourth argument on, so a last flag with no value after it is
// ignored. For example, "--set gain=0.5" adds the setting {"gain", 0.5}. A "--set" value without
// '=' throws as an unknown argument, and std::stoi and std::stof throw on text that is not a
// number; main reports all of these.
Arguments parseArguments(const int argc, char** argv)
{
  if (argc < 4)
    throw std::invalid_argument("usage: lv2_render_host URI IN.wav OUT.wav [--block N] [--set ID=VALUE ...]");
  Arguments arguments{argv[1], argv[2], argv[3], 512, {}};
  for (int i = 4; i + 1 < argc; i += 2)
  {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--block")
      arguments.block = std::stoi(value);
    else if (flag == "--set" && value.find('=') != std::string::npos)
      arguments.settings.push_back({value.substr(0, value.find('=')), std::stof(value.substr(value.find('=') + 1))});
    else
      throw std::invalid_argument("unknown argument " + flag);
  }
  // This is checked after the loop, so it covers both the default and a given --block.
  if (arguments.block < 1)
    throw std::invalid_argument("--block must be at least 1");
  return arguments;
}

// The host's URID table: one number per URI, for as long as the host lives.
class UridMap
{
public:
  // feature_ holds the address of map_ inside this object, so copying is deleted: a copy's feature
  // would still point at the original's map.
  UridMap() : feature_{LV2_URID__map, &map_} {}
  UridMap(const UridMap&) = delete;
  UridMap& operator=(const UridMap&) = delete;

  // emplace leaves an existing entry alone, so a repeated URI keeps its number. ids_.size() + 1 is
  // evaluated before the insert, so numbers run 1, 2, 3 in order of first use and 0 is never
  // handed out. For example, mapping A, then B, then A gives 1, 2, 1.
  LV2_URID map(const char* uri)
  {
    const auto [entry, added] = ids_.emplace(uri, static_cast<LV2_URID>(ids_.size() + 1));
    return entry->second;
  }
  LV2_URID_Map* lv2Map() { return &map_; }
  const LV2_Feature* feature() const { return &feature_; }

private:
  // The handle is the this pointer stored in map_, so the plug-in's calls reach the same table as
  // the host's own.
  static LV2_URID mapCallback(LV2_URID_Map_Handle handle, const char* uri)
  {
    return static_cast<UridMap*>(handle)->map(uri);
  }

  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map map_{this, mapCallback};
  LV2_Feature feature_;
};

struct Audio
{
  std::vector<float> interleaved;
  int channels = 0;
  int rate = 0;
  // Whole frames of interleaved samples; with no channels it answers 0 rather than dividing by
  // zero.
  sf_count_t frames() const { return channels == 0 ? 0 : static_cast<sf_count_t>(interleaved.size()) / channels; }
};

Audio readWav(const std::string& path)
{
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr)
    throw std::runtime_error("cannot read " + path);
  Audio audio;
  audio.channels = info.channels;
  audio.rate = info.samplerate;
  // Room for every frame of every channel, read as floats in one call.
  audio.interleaved.resize(static_cast<std::size_t>(info.frames * info.channels));
  const auto read = sf_readf_float(file, audio.interleaved.data(), info.frames);
  sf_close(file);
  // A short read throws rather than rendering part of the file.
  if (read != info.frames)
    throw std::runtime_error("cannot read all of " + path);
  return audio;
}

// Writes 32-bit float WAV at audio.rate, throwing if the file cannot be opened or not every frame
// is written.
void writeWav(const std::string& path, const Audio& audio)
{
  SF_INFO info{};
  info.samplerate = audio.rate;
  info.channels = audio.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr)
    throw std::runtime_error("cannot write " + path);
  const auto written = sf_writef_float(file, audio.interleaved.data(), audio.frames());
  sf_close(file);
  if (written != audio.frames())
    throw std::runtime_error("cannot write all of " + path);
}

// An atom sequence buffer, 8-byte aligned as LV2 requires.
class AtomBuffer
{
public:
  // The size is rounded down to whole 64-bit words, which gives the 8-byte alignment; 65536 bytes
  // is 8192 words, and capacity() reports the rounded size.
  explicit AtomBuffer(const std::size_t bytes) : words_(bytes / sizeof(std::uint64_t)) {}
  LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(words_.data()); }
  std::uint32_t capacity() const { return static_cast<std::uint32_t>(words_.size() * sizeof(std::uint64_t)); }

private:
  std::vector<std::uint64_t> words_;
};

// The control and audio wiring of one instance.
struct Ports
{
  std::vector<std::uint32_t> audioIn;
  std::vector<std::uint32_t> audioOut;
  // UINT32_MAX marks a port that was not found; run refuses a plug-in that leaves any of these
  // three unset. If there are several atom ports of one direction, the last one wins.
  std::uint32_t atomIn = UINT32_MAX;
  std::uint32_t atomOut = UINT32_MAX;
  std::uint32_t latency = UINT32_MAX;
  std::vector<std::uint32_t> control;
  std::vector<float> values; // by port index: defaults for control inputs, readings for outputs
};

// Each port is sorted by its lilv classes into audio, atom or control, and its input or output
// direction comes from the InputPort class. Defaults come from lilv_plugin_get_port_ranges_float,
// which gives NaN where a port has none.
Ports findPorts(LilvWorld* world, const LilvPlugin* plugin)
{
  const auto node = [&](const char* uri) { return lilv_new_uri(world, uri); };
  LilvNode* audioClass = node(LV2_CORE__AudioPort);
  LilvNode* controlClass = node(LV2_CORE__ControlPort);
  LilvNode* atomClass = node(LV2_ATOM__AtomPort);
  LilvNode* inputClass = node(LV2_CORE__InputPort);
  LilvNode* reportsLatency = node(LV2_CORE__reportsLatency);

  Ports ports;
  const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
  ports.values.assign(count, 0.0f);
  std::vector<float> defaults(count);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    const bool input = lilv_port_is_a(plugin, port, inputClass);
    if (lilv_port_is_a(plugin, port, audioClass))
      (input ? ports.audioIn : ports.audioOut).push_back(i);
    else if (lilv_port_is_a(plugin, port, atomClass))
      (input ? ports.atomIn : ports.atomOut) = i;
    else if (lilv_port_is_a(plugin, port, controlClass))
    {
      ports.control.push_back(i);
      // Control inputs start at their default, or at 0 if there is none; outputs start at 0 until
      // the plug-in writes them.
      ports.values[i] = input && !std::isnan(defaults[i]) ? defaults[i] : 0.0f;
      // The latency port is the control output that has the reportsLatency property.
      if (!input && lilv_port_has_property(plugin, port, reportsLatency))
        ports.latency = i;
    }
  }
  for (LilvNode* n : {audioClass, controlClass, atomClass, inputClass, reportsLatency})
    lilv_node_free(n);
  return ports;
}

// patch:Set messages for the settings, or an empty sequence.
void writeSettings(AtomBuffer& buffer, UridMap& urids, const std::string& uri, const std::vector<Setting>& settings)
{
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, urids.lv2Map());
  lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(buffer.sequence()), buffer.capacity());
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&forge, &sequence, 0);
  for (const auto& setting : settings)
  {
    lv2_atom_forge_frame_time(&forge, 0);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, urids.map((uri + ":" + setting.id).c_str()));
    lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
    lv2_atom_forge_float(&forge, setting.value);
    lv2_atom_forge_pop(&forge, &object);
  }
  lv2_atom_forge_pop(&forge, &sequence);
}

// The plug-in writes its events into the whole capacity it is given.
void offerOutputSpace(AtomBuffer& buffer, UridMap& urids)
{
  // An atom output port is offered as a Chunk whose size is the free space. This must be redone
  // before every run, because the plug-in replaces the header with that of the sequence it wrote.
  buffer.sequence()->atom.type = urids.map(LV2_ATOM__Chunk);
  buffer.sequence()->atom.size = buffer.capacity() - sizeof(LV2_Atom);
}

// A mono file feeds every input; otherwise the file needs exactly one channel per audio input.
// Frames go through in blocks of at most arguments.block, and only the last block is shorter.
Audio render(LilvInstance* instance, Ports& ports, UridMap& urids, const Arguments& arguments, const Audio& input)
{
  const auto inputs = ports.audioIn.size();
  const auto outputs = ports.audioOut.size();
  if (input.channels != 1 && static_cast<std::size_t>(input.channels) != inputs)
    throw std::runtime_error("the file has " + std::to_string(input.channels) + " channels, the plug-in "
                             + std::to_string(inputs) + " inputs");
  const auto block = static_cast<std::size_t>(arguments.block);
  // The buffers are allocated and connected once, so the same pointers stay valid for every run.
  std::vector<std::vector<float>> in(inputs, std::vector<float>(block));
  std::vector<std::vector<float>> out(outputs, std::vector<float>(block));
  for (std::size_t c = 0; c < inputs; ++c)
    lilv_instance_connect_port(instance, ports.audioIn[c], in[c].data());
  for (std::size_t c = 0; c < outputs; ++c)
    lilv_instance_connect_port(instance, ports.audioOut[c], out[c].data());
  AtomBuffer events(65536);
  AtomBuffer replies(65536);
  lilv_instance_connect_port(instance, ports.atomIn, events.sequence());
  lilv_instance_connect_port(instance, ports.atomOut, replies.sequence());
  // Control ports point into ports.values, so that vector must not be resized while the instance
  // can still run.
  for (const std::uint32_t i : ports.control)
    lilv_instance_connect_port(instance, i, &ports.values[i]);

  Audio result;
  result.channels = static_cast<int>(outputs);
  result.rate = input.rate;
  result.interleaved.resize(static_cast<std::size_t>(input.frames()) * outputs);
  lilv_instance_activate(instance);
  // The settings go into the first block's events only; after the first run the input is rewritten
  // as an empty sequence, so each patch:Set is delivered once.
  writeSettings(events, urids, arguments.uri, arguments.settings);
  const auto frames = static_cast<std::size_t>(input.frames());
  for (std::size_t start = 0; start < frames; start += block)
  {
    // The plug-in is never asked for more frames than block, the maximum announced in the options.
    const std::size_t n = std::min(block, frames - start);
    for (std::size_t c = 0; c < inputs; ++c)
      for (std::size_t t = 0; t < n; ++t)
        in[c][t] = input.interleaved[(start + t) * static_cast<std::size_t>(input.channels)
                                     + (input.channels == 1 ? 0 : c)];
    // Without resetting the atom output before each run, the plug-in would see only the size of
    // what it wrote in the previous block.
    offerOutputSpace(replies, urids);
    lilv_instance_run(instance, static_cast<std::uint32_t>(n));
    if (start == 0)
      writeSettings(events, urids, arguments.uri, {});
    for (std::size_t c = 0; c < outputs; ++c)
      for (std::size_t t = 0; t < n; ++t)
        result.interleaved[(start + t) * outputs + c] = out[c][t];
  }
  lilv_instance_deactivate(instance);
  return result;
}

// The steps run in order: read the file, load every bundle on the LV2 path, find the plug-in,
// build the features, find its ports, instantiate it at the file's sample rate, render, then write
// the output. The latency printed is what the port held after the last block.
int run(const Arguments& arguments)
{
  const Audio input = readWav(arguments.input);
  std::unique_ptr<LilvWorld, decltype(&lilv_world_free)> world(lilv_world_new(), lilv_world_free);
  lilv_world_load_all(world.get());
  LilvNode* uriNode = lilv_new_uri(world.get(), arguments.uri.c_str());
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uriNode);
  lilv_node_free(uriNode);
  if (plugin == nullptr)
    throw std::runtime_error("no plug-in <" + arguments.uri + "> on the LV2 path");

  UridMap urids;
  // The options point at maxBlock, and it is declared before the instance, so it outlives it.
  std::int32_t maxBlock = arguments.block;
  // The options list ends with an all-zero entry, as the options feature requires.
  const LV2_Options_Option options[] = {
    {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock, urids.map(LV2_ATOM__Int),
     &maxBlock},
    {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
  // The list of features ends with a null pointer.
  const LV2_Feature* features[] = {urids.feature(), &optionsFeature, &boundedFeature, nullptr};

  Ports ports = findPorts(world.get(), plugin);
  // A plug-in lacking these ports is refused before it is instantiated, since render connects the
  // atom ports unconditionally.
  if (ports.atomIn == UINT32_MAX || ports.atomOut == UINT32_MAX || ports.latency == UINT32_MAX)
    throw std::runtime_error("the plug-in lacks an atom input, an atom output or a latency port");
  std::unique_ptr<LilvInstance, decltype(&lilv_instance_free)> instance(
    lilv_plugin_instantiate(plugin, input.rate, features), lilv_instance_free);
  if (!instance)
    throw std::runtime_error("the plug-in could not be instantiated");
  const Audio output = render(instance.get(), ports, urids, arguments, input);
  writeWav(arguments.output, output);
  // The reading is truncated to a whole number of samples.
  std::printf("latency: %d samples\n", static_cast<int>(ports.values[ports.latency]));
  return 0;
}
} // namespace

// Any error from parsing, reading, hosting or writing is printed with the program's name and gives
// exit status 2; success gives 0.
int main(int argc, char** argv)
{
  try
  {
    return run(parseArguments(argc, argv));
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "lv2_render_host: %s\n", e.what());
    return 2;
  }
}
