/*
 * Loads a plug-in state file saved by a host and rejects, with a one-line std::runtime_error
 * naming the file, any state the processor would misread. The checks run in order: the file is
 * read and non-empty, it carries JUCE's wrapper tag, its stated text length fits, its XML parses,
 * its root tag is the parameter tree's type, and at least one child names a known parameter. The
 * raw block is returned unchanged for the caller to apply.
 */
#include "saved_state.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace hollowgrit::tools
{
namespace
{
std::string describe(const std::filesystem::path& path)
{
  return "state file '" + path.string() + "'";
}

// The wrapper is a 4-byte tag, a 4-byte little-endian text length and the text. The tag is
// compared with the one JUCE itself writes.
bool has_wrapper_tag(const juce::MemoryBlock& block)
{
  // The reference tag is produced by JUCE's own writer, so the comparison follows whatever JUCE
  // puts in those four bytes.
  juce::MemoryBlock reference;
  juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("tag"), reference);
  // The size test comes first, so is_cut_off may read the length at bytes 4 to 7 and subtract 8
  // without wrapping.
  return block.getSize() >= 8 && std::memcmp(block.getData(), reference.getData(), 4) == 0;
}

bool is_cut_off(const juce::MemoryBlock& block)
{
  const auto length = juce::ByteOrder::littleEndianInt(static_cast<const char*>(block.getData()) + 4);
  // A stated length of 100 in a 60-byte block gives 100 > 52, so the block is cut off.
  return length > block.getSize() - 8;
}

bool names_a_parameter(const juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
{
  // Only direct children of the root are checked, and a single known id is enough.
  for (const auto* child : root.getChildIterator())
    if (parameters.getParameter(child->getStringAttribute("id")) != nullptr)
      return true;
  return false;
}
} // namespace

juce::MemoryBlock read_saved_state(const std::filesystem::path& path, juce::AudioProcessorValueTreeState& parameters)
{
  const juce::File file(path.string());
  juce::MemoryBlock block;
  if (!file.existsAsFile() || !file.loadFileAsData(block) || block.getSize() == 0)
    throw std::runtime_error("cannot read " + describe(path));
  if (!has_wrapper_tag(block))
    throw std::runtime_error(describe(path) + " is not understood: it is not a plug-in state saved by a host");
  if (is_cut_off(block))
    throw std::runtime_error(describe(path) + " is cut off");
  const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
  if (!xml)
    throw std::runtime_error(describe(path) + " is not understood: its XML cannot be read");
  const juce::String expected = parameters.state.getType().toString();
  if (!xml->hasTagName(expected))
    throw std::runtime_error(describe(path) + " is not understood: it holds <" + xml->getTagName().toStdString()
                             + ">, not HOLLOWGRIT's <" + expected.toStdString() + ">");
  if (!names_a_parameter(*xml, parameters))
    throw std::runtime_error(describe(path) + " is not understood: it names none of HOLLOWGRIT's parameters");
  return block;
}

} // namespace hollowgrit::tools
