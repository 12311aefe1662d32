#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>

#include "nam/load_plan.h"

// A model file the user chose for a pedal, as the processor and the saved session keep it.
struct UserModel
{
  std::string document; // the .nam text
  juce::String name;    // shown on the board
  juce::String path;    // where it was loaded from
  // The session's element for this model, made once (compressing is slow for large models)
  // or kept exactly as a session brought it, so saving writes it back unchanged.
  std::shared_ptr<const juce::XmlElement> savedForm;

  // Files above the runtime's text limit are refused before reading.
  static constexpr std::int64_t maxFileBytes = static_cast<std::int64_t>(nam::LoadLimits::max_text_bytes);
};

// Reads a model file: its text, its path and, for now, the file name without extension
// as its name. Throws std::runtime_error with a one-line reason for a missing, unreadable,
// empty or oversized file.
UserModel readUserModelFile(const juce::File& file);

// The name a loaded model shows: its metadata "name" when it has one, else the file name
// without extension (from `path`), else "MODEL".
juce::String userModelName(const std::string& metadataName, const juce::String& path);

// The saved-state form: one element per pedal (0 = A, 1 = B) with the name, the path and
// the document, compressed and in base 64. The model's savedForm when it has one.
std::unique_ptr<juce::XmlElement> userModelToXml(const UserModel& model, int pedal);
// The same model with its saved form made (and kept).
UserModel withSavedForm(UserModel model, int pedal);
// The element's pedal and model, its document still encoded in savedForm (decoding a large
// model takes a while: decodeSavedDocument does it on the loader thread); nothing when the
// element is not a model for pedal 0 or 1. The element becomes the model's saved form.
std::optional<std::pair<int, UserModel>> userModelFromXml(std::unique_ptr<juce::XmlElement> element);
// A session element's document; std::runtime_error with a one-line reason when it is damaged.
std::string decodeSavedDocument(const juce::XmlElement& element);

constexpr const char* kUserModelTag = "USERMODEL";
