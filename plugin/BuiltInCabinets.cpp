/*
 * Loads the cabinet impulse responses embedded in the binary and resamples them to the host rate.
 * names() and prepare() walk the same cabinetResourceFiles list, so a name's position is the index
 * get() takes. prepare rebuilds every response, and only when the rate changes or nothing has been
 * prepared.
 */
#include "BuiltInCabinets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "EmbeddedResources.h"
#include "dsp/ResponseResampling.h"

namespace
{
juce::String nameOf(const char* file)
{
  // Drops only the last extension, e.g. "a.b.wav" gives "a.b".
  return juce::String(file).upToLastOccurrenceOf(".", false, false);
}

// The embedded file's samples; empty if it cannot be read (a build without it).
juce::AudioBuffer<float> readEmbedded(const char* file)
{
  int size = 0;
  const char* data = getNamedResourceByOriginalFilename(file, size);
  if (data == nullptr || size <= 0)
    return {};
  juce::WavAudioFormat wav;
  const std::unique_ptr<juce::AudioFormatReader> reader(
    wav.createReaderFor(new juce::MemoryInputStream(data, static_cast<std::size_t>(size), false), true));
  if (reader == nullptr || reader->lengthInSamples <= 0)
    return {};
  juce::AudioBuffer<float> samples(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
  reader->read(&samples, 0, samples.getNumSamples(), 0, true, true);
  return samples;
}
} // namespace

juce::StringArray BuiltInCabinets::names()
{
  juce::StringArray list;
  for (const char* file : cabinetResourceFiles)
    list.add(nameOf(file));
  return list;
}

void BuiltInCabinets::prepare(const double sampleRate)
{
  // An unreadable file still adds an entry built from an empty buffer, which keeps indices in step
  // with names().
  if (sampleRate == preparedRate && !responses.empty())
    return;
  responses.clear();
  for (const char* file : cabinetResourceFiles)
    responses.push_back(
      std::make_unique<CabinetResponse>(resampleResponse(readEmbedded(file), fileRate, sampleRate), nameOf(file)));
  preparedRate = sampleRate;
}

CabinetResponse* BuiltInCabinets::get(const int index) const noexcept
{
  // Both a negative index and one past the end return null.
  if (index < 0 || static_cast<std::size_t>(index) >= responses.size())
    return nullptr;
  return responses[static_cast<std::size_t>(index)].get();
}
