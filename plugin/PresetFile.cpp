/*
 * Reads and writes preset XML. read checks that the file exists, is under the size cap and loads;
 * parse then checks for readable XML, the expected root tag and a format number; boardOf copies
 * the PARAMS child into a shared immutable element. readCollection applies the same checks to the
 * factory document and makes one Preset per HOLLOWGRITPRESET child. toText wraps a board under a
 * root carrying currentFormat, and write saves that text through a temporary file. Every failure
 * throws std::runtime_error through refuse, with a reason phrased to follow the preset's name.
 */
#include "PresetFile.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "XmlText.h"

namespace
{
constexpr const char* kPresetTag = "HOLLOWGRITPRESET";
constexpr const char* kCollectionTag = "HOLLOWGRITPRESETS";
constexpr const char* kBoardTag = "PARAMS";

[[noreturn]] void refuse(const std::string& reason)
{
  throw std::runtime_error(reason);
}

void checkFormat(const juce::XmlElement& root)
{
  const auto format = root.getStringAttribute("format").trim();
  // Surrounding spaces are trimmed, then the format must be 1 to 9 digits. A sign or a decimal
  // point is refused, and getIntValue cannot overflow an int.
  if (!format.containsOnly("0123456789") || format.isEmpty() || format.length() > 9)
    refuse("is not a HOLLOWGRIT preset (it has no format number)");
  // Older and equal formats pass, "0" included. For example, "2" passes the digit check but is
  // refused here while currentFormat is 1.
  if (format.getIntValue() > preset_file::currentFormat)
    refuse("was saved by a newer HOLLOWGRIT (preset format " + format.toStdString() + "; this one reads format "
           + std::to_string(preset_file::currentFormat) + ")");
}

std::shared_ptr<const juce::XmlElement> boardOf(const juce::XmlElement& preset)
{
  const auto* board = preset.getChildByName(kBoardTag);
  if (board == nullptr)
    refuse("is damaged: it holds no board");
  // The board is copied so that it outlives the parsed root, which is destroyed when the caller
  // returns.
  return std::make_shared<const juce::XmlElement>(*board);
}

std::unique_ptr<juce::XmlElement> parse(const char* text, const std::size_t length, const char* rootTag)
{
  auto root = parseCleanXml(text, length);
  if (!root)
    refuse("is not a HOLLOWGRIT preset (it is not readable XML)");
  if (!root->hasTagName(rootTag))
    refuse("is not a HOLLOWGRIT preset");
  checkFormat(*root);
  return root;
}
} // namespace

namespace preset_file
{
Preset read(const juce::File& file)
{
  if (!file.existsAsFile())
    refuse("does not exist");
  // This is checked before loading, so an oversized file is never read into memory. maxFileBytes
  // >> 20 gives 256 for the message.
  if (file.getSize() > maxFileBytes)
    refuse("is not a HOLLOWGRIT preset (it is larger than " + std::to_string(maxFileBytes >> 20) + " MB)");
  juce::MemoryBlock bytes;
  if (!file.loadFileAsData(bytes))
    refuse("cannot be read");
  const auto root = parse(static_cast<const char*>(bytes.getData()), bytes.getSize(), kPresetTag);
  return {file.getFileNameWithoutExtension(), boardOf(*root)};
}

std::vector<Preset> readCollection(const char* text, const std::size_t length)
{
  const auto root = parse(text, length, kCollectionTag);
  std::vector<Preset> presets;
  // Children with other tags are skipped, and a missing "name" attribute gives an empty name. One
  // child without PARAMS throws and fails the whole collection.
  for (const auto* preset : root->getChildWithTagNameIterator(kPresetTag))
    presets.push_back({preset->getStringAttribute("name"), boardOf(*preset)});
  return presets;
}

juce::String toText(const juce::XmlElement& board)
{
  juce::XmlElement root(kPresetTag);
  root.setAttribute("format", currentFormat);
  // The root takes ownership of the new copy and frees it when it goes out of scope.
  root.addChildElement(new juce::XmlElement(board));
  // Each element on one line however many attributes it has: a PARAM is one line in a diff.
  juce::XmlElement::TextFormat format;
  format.newLineChars = "\n";
  format.lineWrapLength = std::numeric_limits<int>::max();
  return root.toString(format);
}

void write(const juce::XmlElement& board, const juce::File& file)
{
  const auto text = toText(board);
  // Written beside the target and moved over it, so no reader sees half a preset.
  juce::TemporaryFile temporary(file);
  // The target is replaced only by overwriteTargetFileWithTemporary, so a failed text write leaves
  // any earlier file untouched.
  if (!temporary.getFile().replaceWithText(text, false, false, "\n") || !temporary.overwriteTargetFileWithTemporary())
    refuse("cannot be written to " + file.getFullPathName().toStdString());
}
} // namespace preset_file
