#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

// A preset: a named board, the same content as a saved session (every parameter, the pedals'
// models and the cabinet's IR), as XML a person can read and diff:
//
//   <HOLLOWGRITPRESET format="1">
//     <PARAMS>
//       <PARAM id="input" value="0.0"/>
//       ...
//       <USERMODEL pedal="0" name="..." ...>compressed document</USERMODEL>
//     </PARAMS>
//   </HOLLOWGRITPRESET>
//
// A user preset is one such file, named by its file name. The factory presets are one
// document of HOLLOWGRITPRESET elements, each with a "name" attribute, under a
// HOLLOWGRITPRESETS root with the same format attribute.
struct Preset
{
  juce::String name;
  std::shared_ptr<const juce::XmlElement> board; // "PARAMS", as board_state::toXml writes it
};

namespace preset_file
{
// The format this version writes and the newest it reads.
constexpr int currentFormat = 1;
constexpr const char* extension = ".hgpreset";
// Far above any board's size (two of the largest models and a 2 s IR), and refused before
// it is read.
constexpr std::int64_t maxFileBytes = std::int64_t{256} << 20;

// Reads a preset file, named by its file name. Throws std::runtime_error with a reason that
// reads after the file's name: "is not a HOLLOWGRIT preset (...)", "was saved by a newer
// HOLLOWGRIT (...)", "is damaged: ...", "cannot be read".
Preset read(const juce::File& file);
// A collection (the factory presets' document), in its order.
std::vector<Preset> readCollection(const char* text, std::size_t length);
// The text of a preset file holding `board`.
juce::String toText(const juce::XmlElement& board);
// Writes the file whole or not at all: a failure leaves any earlier file as it was.
// Throws std::runtime_error when it cannot be written.
void write(const juce::XmlElement& board, const juce::File& file);
} // namespace preset_file
