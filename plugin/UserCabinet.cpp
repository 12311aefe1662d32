/*
 * Converts a user's impulse response between its decoded form and a session element. Saving reuses
 * savedForm when there is one; otherwise it interleaves the float samples in little-endian order
 * and compresses them. Loading only keeps the element as savedForm. Sample decoding waits for
 * decodeSavedCabinet, which checks every attribute and every sample before building the response.
 */
#include "UserCabinet.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "SessionBytes.h"

namespace
{
// At most what a file may bring: two channels of maxSeconds at maxRate.
constexpr double kMaxSavedSamples = ImpulseResponseFile::maxChannels * ImpulseResponseFile::maxSeconds
                                    * ImpulseResponseFile::maxRate;
} // namespace

UserCabinet userCabinetFromFile(ImpulseResponseFile response)
{
  UserCabinet cabinet;
  cabinet.name = response.name;
  cabinet.path = response.path;
  cabinet.response = std::move(response);
  return cabinet;
}

std::unique_ptr<juce::XmlElement> userCabinetToXml(const UserCabinet& cabinet)
{
  // The kept element is copied, so the caller owns a fresh element while the shared savedForm
  // stays unchanged.
  if (cabinet.savedForm)
    return std::make_unique<juce::XmlElement>(*cabinet.savedForm);
  jassert(cabinet.response.has_value());
  const auto& samples = cabinet.response->samples;
  const int channels = samples.getNumChannels(), frames = samples.getNumSamples();
  std::vector<float> interleaved(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
  // Frame-major layout: frame i's channel ch lands at i * channels + ch, so two channels give L0
  // R0 L1 R1.
  for (int i = 0; i < frames; ++i)
    for (int ch = 0; ch < channels; ++ch)
      interleaved[static_cast<std::size_t>(i * channels + ch)] =
        juce::ByteOrder::swapIfBigEndian(samples.getSample(ch, i));
  auto element = std::make_unique<juce::XmlElement>(kUserCabinetTag);
  element->setAttribute("name", cabinet.name);
  element->setAttribute("path", cabinet.path);
  element->setAttribute("rate", cabinet.response->sampleRate);
  element->setAttribute("channels", channels);
  element->setAttribute("frames", frames);
  element->setAttribute("truncated", cabinet.response->truncated ? 1 : 0);
  // Little-endian on every platform.
  element->addTextElement(compressForSession(interleaved.data(), interleaved.size() * sizeof(float)));
  return element;
}

UserCabinet withSavedForm(UserCabinet cabinet)
{
  cabinet.savedForm = userCabinetToXml(cabinet);
  return cabinet;
}

std::optional<UserCabinet> userCabinetFromXml(std::unique_ptr<juce::XmlElement> element)
{
  if (element == nullptr || !element->hasTagName(kUserCabinetTag))
    return std::nullopt;
  UserCabinet cabinet;
  cabinet.path = element->getStringAttribute("path");
  cabinet.name = element->getStringAttribute("name");
  // An empty name is shown as "IR"; the path is kept exactly as the element gives it.
  if (cabinet.name.isEmpty())
    cabinet.name = "IR";
  cabinet.savedForm = std::move(element);
  return cabinet;
}

ImpulseResponseFile decodeSavedCabinet(const juce::XmlElement& element)
{
  const std::runtime_error damaged("The session's impulse response could not be restored");
  const double rate = element.getDoubleAttribute("rate", 0.0);
  const int channels = element.getIntAttribute("channels", 0);
  const double frames = element.getDoubleAttribute("frames", 0.0);
  // Each negated range test also rejects NaN, since every comparison with NaN is false. Frames are
  // read as a double so that a fractional value, or a product frames * channels above the cap, is
  // refused before anything is converted to an integer or allocated.
  if (!(rate >= ImpulseResponseFile::minRate && rate <= ImpulseResponseFile::maxRate) || channels < 1
      || channels > ImpulseResponseFile::maxChannels || !(frames >= 1.0 && frames * channels <= kMaxSavedSamples)
      || frames != std::floor(frames))
    throw damaged;
  const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
  std::vector<float> interleaved(count);
  // The buffer handed to expandFromSession holds exactly the byte count the attributes promise; a
  // false return is treated as a damaged element.
  if (!expandFromSession(element.getAllSubText(), interleaved.data(), count * sizeof(float)))
    throw damaged;

  ImpulseResponseFile response;
  response.samples.setSize(channels, static_cast<int>(frames));
  float peak = 0.0f;
  for (std::size_t i = 0; i < count; ++i)
  {
    const float x = juce::ByteOrder::swapIfBigEndian(interleaved[i]);
    // Every sample must be finite. peak keeps the largest magnitude so that an all-zero response
    // can be refused after the loop.
    if (!std::isfinite(x))
      throw std::runtime_error("The session's impulse response holds samples that are not numbers");
    peak = std::max(peak, std::abs(x));
    // This undoes the interleaving that userCabinetToXml writes: index i is channel i % channels,
    // frame i / channels; with 2 channels, i = 5 is channel 1, frame 2.
    response.samples.setSample(static_cast<int>(i % static_cast<std::size_t>(channels)),
                               static_cast<int>(i / static_cast<std::size_t>(channels)), x);
  }
  if (peak == 0.0f)
    throw std::runtime_error("The session's impulse response is silent");
  response.sampleRate = rate;
  response.truncated = element.getIntAttribute("truncated", 0) != 0;
  response.name = element.getStringAttribute("name");
  response.path = element.getStringAttribute("path");
  return response;
}
