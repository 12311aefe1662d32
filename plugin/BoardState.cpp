#include "BoardState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ModelBuilder.h"
#include "XmlText.h"
#include "nam/model_text.h"

namespace
{
// JUCE's state wrapper: a magic number, the text's length, then the XML as UTF-8.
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
  return parseCleanXml(static_cast<const char*>(data) + kHeaderBytes, static_cast<std::size_t>(length));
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

// The whole text is one finite number (a preset's value; the session's reader is lenient).
bool isFiniteNumber(const juce::String& text)
{
  const auto utf8 = text.trim().toStdString();
  if (utf8.empty())
    return false;
  char* end = nullptr;
  const double value = std::strtod(utf8.c_str(), &end);
  return end == utf8.c_str() + utf8.size() && std::isfinite(value);
}

// A model document a pedal could be asked to build: JSON within the runtime's limits, naming
// an architecture. Building it is the loader's; this catches a damaged preset beforehand.
void checkModelDocument(const std::string& document)
{
  const auto json = nam::parse_model_document(document);
  if (!json.is_object() || !json.contains("architecture") || !json["architecture"].is_string())
    throw std::runtime_error("it names no architecture");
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
std::unique_ptr<juce::XmlElement> toXml(juce::AudioProcessorValueTreeState& parameters, const SavedModels& models,
                                        const std::shared_ptr<const UserCabinet>& cabinet,
                                        const std::optional<PresetMark>& preset)
{
  auto xml = parameters.copyState().createXml();
  if (!xml)
    return nullptr;
  for (int pedal = 0; pedal < 2; ++pedal)
    if (const auto& model = models[static_cast<std::size_t>(pedal)])
      xml->addChildElement(userModelToXml(*model, pedal).release());
  if (cabinet)
    xml->addChildElement(userCabinetToXml(*cabinet).release());
  if (preset)
  {
    auto* mark = xml->createNewChildElement(kPresetTag);
    mark->setAttribute("name", preset->name);
    mark->setAttribute("kind", preset->factory ? "factory" : "user");
    mark->setAttribute("modified", preset->modified ? 1 : 0);
  }
  return xml;
}

void write(juce::AudioProcessorValueTreeState& parameters, const SavedModels& models,
           const std::shared_ptr<const UserCabinet>& cabinet, const std::optional<PresetMark>& preset,
           juce::MemoryBlock& dest)
{
  if (const auto xml = toXml(parameters, models, cabinet, preset))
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
  while (auto* element = xml->getChildByName(kPresetTag))
  {
    restored.preset = PresetMark{element->getStringAttribute("name"),
                                 element->getStringAttribute("kind") == "factory",
                                 element->getBoolAttribute("modified")};
    xml->removeChildElement(element, true);
  }
  restored.parameters = juce::ValueTree::fromXml(*xml);
  return restored;
}

Restored fromPreset(const juce::XmlElement& board, const juce::AudioProcessorValueTreeState& parameters)
{
  auto xml = std::make_unique<juce::XmlElement>(board);
  dropRepeatedAttributes(*xml);
  Restored restored;
  std::vector<juce::XmlElement*> dropped;
  std::vector<juce::String> found;
  for (auto* element : xml->getChildIterator())
  {
    if (element->hasTagName(kUserModelTag))
    {
      auto model = userModelFromXml(asData(new juce::XmlElement(*element)));
      if (!model)
        throw std::runtime_error("is damaged: it holds a model for no pedal");
      const char* pedal = model->first == 0 ? "Pedal A" : "Pedal B";
      try
      {
        model->second.document = decodeSavedDocument(*model->second.savedForm);
        checkModelDocument(model->second.document);
      }
      catch (const std::exception& e)
      {
        throw std::runtime_error(std::string("is damaged: ") + pedal + "'s model cannot be read ("
                                 + model_builder::oneLine(e.what()) + ")");
      }
      restored.models[static_cast<std::size_t>(model->first)] = std::move(model->second);
    }
    else if (element->hasTagName(kUserCabinetTag))
    {
      auto cabinet = userCabinetFromXml(asData(new juce::XmlElement(*element)));
      try
      {
        cabinet->response = decodeSavedCabinet(*cabinet->savedForm);
      }
      catch (const std::exception& e)
      {
        throw std::runtime_error(std::string("is damaged: the cabinet's IR cannot be read (") + e.what() + ")");
      }
      restored.cabinet = std::move(cabinet);
    }
    else if (element->hasTagName("PARAM") && parameters.getParameter(element->getStringAttribute("id")) != nullptr)
    {
      const auto id = element->getStringAttribute("id");
      if (!isFiniteNumber(element->getStringAttribute("value")))
        throw std::runtime_error(("is damaged: the value of '" + id + "' is not a number").toStdString());
      // A setting given twice (a hand-edited file) keeps its first value.
      if (std::find(found.begin(), found.end(), id) == found.end())
      {
        found.push_back(id);
        continue;
      }
    }
    // A setting of a newer board, a repeated one, or anything else: not this board's.
    dropped.push_back(element);
  }
  for (auto* element : dropped)
    xml->removeChildElement(element, true);
  if (found.empty())
    throw std::runtime_error("holds none of this board's settings");
  // What the preset does not set is at its default: a preset describes the whole board.
  for (auto* parameter : parameters.processor.getParameters())
    if (auto* withId = dynamic_cast<juce::RangedAudioParameter*>(parameter))
      if (std::find(found.begin(), found.end(), withId->paramID) == found.end())
      {
        auto* element = xml->createNewChildElement("PARAM");
        element->setAttribute("id", withId->paramID);
        element->setAttribute("value", withId->convertFrom0to1(withId->getDefaultValue()));
      }
  restored.parameters = juce::ValueTree::fromXml(*xml);
  return restored;
}
} // namespace board_state
