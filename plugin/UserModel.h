#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>

// A model file the user chose for a pedal, as the processor and the saved session keep it.
struct UserModel
{
  std::string document; // the .nam text
  juce::String name;    // shown on the board
  juce::String path;    // where it was loaded from

  // Files above this are refused before reading: the largest captures are a few MB.
  static constexpr std::int64_t maxFileBytes = 64 * 1024 * 1024;
};

// Reads a model file: its text, its path and, for now, the file name without extension
// as its name. Throws std::runtime_error with a one-line reason for a missing, unreadable,
// empty or oversized file.
UserModel readUserModelFile(const juce::File& file);

// The name a loaded model shows: its metadata "name" when it has one, else the file name
// without extension (from `path`), else "MODEL".
juce::String userModelName(const std::string& metadataName, const juce::String& path);

// The saved-state form: one element per pedal (0 = A, 1 = B) with the name, the path and
// the document, compressed and in base 64.
std::unique_ptr<juce::XmlElement> userModelToXml(const UserModel& model, int pedal);
// The element's pedal and model; nothing when the element is damaged in any way.
std::optional<std::pair<int, UserModel>> userModelFromXml(const juce::XmlElement& element);

constexpr const char* kUserModelTag = "USERMODEL";
