#include "BoardState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
// JUCE's state wrapper: a magic number, the text's length, then the XML as UTF-8. JUCE's
// reader trusts the text: invalid UTF-8 makes it read past the end of the data, and NUL
// bytes inside the stated length can keep its XML parser busy for minutes. A state whose
// text is not clean UTF-8 of the stated length, with nothing the parser loops on, is not one
// this board wrote, and is refused.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, const int sizeInBytes)
{
  constexpr std::uint32_t kStateMagic = 0x21324356; // what copyXmlToBinary writes first
  constexpr int kHeaderBytes = 8;
  if (data == nullptr || sizeInBytes <= kHeaderBytes || juce::ByteOrder::littleEndianInt(data) != kStateMagic)
    return nullptr;
  const auto stated = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
  if (stated <= 0)
    return nullptr;
  const int length = std::min(sizeInBytes - kHeaderBytes, stated);
  const char* text = static_cast<const char*>(data) + kHeaderBytes;
  if (std::find(text, text + length, '\0') != text + length || !juce::CharPointer_UTF8::isValidString(text, length))
    return nullptr;
  // The parser also loops on an XML declaration inside the document; the state's own comes
  // first, and escaping keeps "<?" out of everything else this board writes.
  constexpr std::string_view declaration = "<?";
  if (std::search(text + 1, text + length, declaration.begin(), declaration.end()) != text + length)
    return nullptr;
  return juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
}

// An attribute given twice (a hand-edited or damaged session) keeps its first value, the one
// JUCE's readers see: the parameter tree keeps both and binds the first, but writing it keeps
// one, so without this a state saved again would no longer restore to itself.
void dropRepeatedAttributes(juce::XmlElement& element)
{
  std::vector<std::pair<juce::String, juce::String>> kept;
  bool repeated = false;
  for (int i = 0; i < element.getNumAttributes(); ++i)
  {
    const auto name = element.getAttributeName(i);
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == name; });
    repeated = repeated || seen;
    if (!seen)
      kept.emplace_back(name, element.getAttributeValue(i));
  }
  if (repeated)
  {
    element.removeAllAttributes();
    for (const auto& [name, value] : kept)
      element.setAttribute(name, value);
  }
  for (auto* child : element.getChildIterator())
    dropRepeatedAttributes(*child);
}

// A session's model or IR element as data: its attributes and its text. JUCE's single-line
// writer dereferences a null line break for an element that follows text inside another
// (a crash on saving), so element children are folded into the text they hold.
std::unique_ptr<juce::XmlElement> asData(juce::XmlElement* element)
{
  std::unique_ptr<juce::XmlElement> owned(element);
  bool nested = false;
  for (auto* child : owned->getChildIterator())
    nested = nested || !child->isTextElement();
  if (nested)
  {
    const auto text = owned->getAllSubText();
    owned->deleteAllChildElements();
    owned->addTextElement(text);
  }
  return owned;
}

// A stored value that is not a finite number (a damaged or hand-edited session) restores
// as the parameter's default; finite values outside a range are clamped by the parameter.
void sanitise(juce::XmlElement& state, const juce::AudioProcessorValueTreeState& parameters)
{
  for (auto* element : state.getChildWithTagNameIterator("PARAM"))
  {
    const auto* parameter = parameters.getParameter(element->getStringAttribute("id"));
    if (parameter == nullptr || !element->hasAttribute("value"))
      continue;
    // Read as the parameter tree will read it: a juce::var holding the text, as float.
    if (!std::isfinite(static_cast<float>(juce::var(element->getStringAttribute("value")))))
      element->setAttribute("value", parameter->convertFrom0to1(parameter->getDefaultValue()));
  }
}
} // namespace

namespace board_state
{
void write(juce::AudioProcessorValueTreeState& parameters, const SavedModels& models,
           const std::shared_ptr<const UserCabinet>& cabinet, juce::MemoryBlock& dest)
{
  const auto xml = parameters.copyState().createXml();
  if (!xml)
    return;
  for (int pedal = 0; pedal < 2; ++pedal)
    if (const auto& model = models[static_cast<std::size_t>(pedal)])
      xml->addChildElement(userModelToXml(*model, pedal).release());
  if (cabinet)
    xml->addChildElement(userCabinetToXml(*cabinet).release());
  juce::AudioProcessor::copyXmlToBinary(*xml, dest);
}

std::optional<Restored> read(const void* data, const int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters)
{
  const auto xml = readStateXml(data, sizeInBytes);
  if (!xml)
    return std::nullopt;
  dropRepeatedAttributes(*xml);
  sanitise(*xml, parameters);
  Restored restored;
  while (auto* element = xml->getChildByName(kUserModelTag))
  {
    // Taken out of the state, not copied: a model's element can hold megabytes.
    xml->removeChildElement(element, false);
    if (auto model = userModelFromXml(asData(element)))
      restored.models[static_cast<std::size_t>(model->first)] = std::move(model->second);
  }
  while (auto* element = xml->getChildByName(kUserCabinetTag))
  {
    xml->removeChildElement(element, false);
    restored.cabinet = userCabinetFromXml(asData(element));
  }
  restored.parameters = juce::ValueTree::fromXml(*xml);
  return restored;
}
} // namespace board_state
