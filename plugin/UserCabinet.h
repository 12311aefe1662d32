#pragma once

#include <memory>
#include <optional>

#include <juce_core/juce_core.h>

#include "ImpulseResponseFile.h"

// A cabinet impulse response the user gave, as the processor and the saved session keep it:
// decoded (from a file) or still in its session form (decoded on the loader thread).
struct UserCabinet
{
  std::optional<ImpulseResponseFile> response;
  juce::String name;
  juce::String path;
  // The session's element, made once or kept exactly as a session brought it, so saving
  // writes it back unchanged.
  std::shared_ptr<const juce::XmlElement> savedForm;
};

UserCabinet userCabinetFromFile(ImpulseResponseFile response);
// The session form: the samples the board plays (32-bit float, interleaved), compressed, in
// base 64, with the name, path, rate, channel count and whether the file was cut.
std::unique_ptr<juce::XmlElement> userCabinetToXml(const UserCabinet& cabinet);
UserCabinet withSavedForm(UserCabinet cabinet);
// A session's element, its samples still encoded; nothing for another element.
std::optional<UserCabinet> userCabinetFromXml(std::unique_ptr<juce::XmlElement> element);
// The element's response; std::runtime_error with a one-line reason when it is damaged or
// holds what the board refuses from a file.
ImpulseResponseFile decodeSavedCabinet(const juce::XmlElement& element);

constexpr const char* kUserCabinetTag = "CABINETIR";
