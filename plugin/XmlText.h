#pragma once

#include <cstddef>
#include <memory>

#include <juce_core/juce_core.h>

// Text the board reads as XML (a saved session, a preset file). JUCE's parser trusts its
// input: invalid UTF-8 makes it read past the end, and NUL bytes or an XML declaration
// inside the document can keep it busy for minutes. Such text is refused (null) before it
// reaches the parser, as is text that does not parse.
std::unique_ptr<juce::XmlElement> parseCleanXml(const char* text, std::size_t length);
