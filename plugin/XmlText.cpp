#include "XmlText.h"

#include <algorithm>
#include <limits>
#include <string_view>

std::unique_ptr<juce::XmlElement> parseCleanXml(const char* text, const std::size_t length)
{
  if (text == nullptr || length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return nullptr;
  if (std::find(text, text + length, '\0') != text + length
      || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(length)))
    return nullptr;
  // The document's own declaration comes first; escaping keeps "<?" out of everything else
  // this board writes.
  constexpr std::string_view declaration = "<?";
  if (std::search(text + 1, text + length, declaration.begin(), declaration.end()) != text + length)
    return nullptr;
  return juce::parseXML(juce::String::fromUTF8(text, static_cast<int>(length)));
}
