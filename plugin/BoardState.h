#pragma once

#include <array>
#include <memory>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "UserCabinet.h"
#include "UserModel.h"

// The board's saved state, as hosts keep it in their sessions: JUCE's state wrapper around
// the parameter tree's XML (root "PARAMS", one "PARAM" per parameter with its plain value),
// plus one USERMODEL element per pedal that plays a user model and a CABINETIR element when
// the cabinet plays the user's IR, so a session opens on a machine without the files, and a
// PRESET element naming the preset the board came from. A preset file holds the same board.
//
// Round trip: what write() stores, read() gives back (parameters and models, each model's
// element kept as it came so a session saved again is unchanged). Sessions from before user
// models are states without USERMODEL elements, before user IRs without CABINETIR, and before
// presets without PRESET.
namespace board_state
{
// Each pedal's model to keep in the session (null for none), index 0 Pedal A.
using SavedModels = std::array<std::shared_ptr<const UserModel>, 2>;

// The preset the board came from, as a session keeps it: its name (empty for the default
// board), whether it is a factory preset, and whether the board was changed since.
struct PresetMark
{
  juce::String name;
  bool factory = false;
  bool modified = false;
};

// The board as XML: the parameter tree's "PARAMS" root with the models, the IR and, when
// given, the preset mark as child elements.
std::unique_ptr<juce::XmlElement> toXml(juce::AudioProcessorValueTreeState& parameters, const SavedModels& models,
                                        const std::shared_ptr<const UserCabinet>& cabinet,
                                        const std::optional<PresetMark>& preset);
void write(juce::AudioProcessorValueTreeState& parameters, const SavedModels& models,
           const std::shared_ptr<const UserCabinet>& cabinet, const std::optional<PresetMark>& preset,
           juce::MemoryBlock& dest);

struct Restored
{
  juce::ValueTree parameters;
  // Documents still encoded (decoded on the loader thread): see userModelFromXml.
  std::array<std::optional<UserModel>, 2> models;
  // Samples still encoded (decoded on the loader thread): see userCabinetFromXml.
  std::optional<UserCabinet> cabinet;
  std::optional<PresetMark> preset;
};

// A state this board can take: nothing for data it did not write (not JUCE's wrapper, text
// that is not clean UTF-8 of the stated length, text JUCE's parser would loop on, no XML).
// A stored parameter value that is not a finite number restores as the parameter's default.
std::optional<Restored> read(const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters);

// A preset's board ("PARAMS", as toXml writes it), checked before anything changes: every
// parameter this board has (a preset without one gives it its default; parameters the board
// does not know are dropped), the models and the IR decoded. Throws std::runtime_error with a
// reason that reads after the preset's name ("is damaged: ...") for a value that is not a
// finite number, a damaged model or IR, or a board holding none of this board's settings.
Restored fromPreset(const juce::XmlElement& board, const juce::AudioProcessorValueTreeState& parameters);

constexpr const char* kPresetTag = "PRESET";
} // namespace board_state
