/*
 * Loads a user's model file into memory and converts it to and from a session element. Reading
 * checks that the file exists and checks its size before loading it. Saving reuses savedForm with
 * the pedal index rewritten, or else compresses the document. Loading keeps the element as
 * savedForm, and decodeSavedDocument expands it later under the same byte cap that applies to a
 * file.
 */
#include "UserModel.h"

#include <stdexcept>

#include "SessionBytes.h"

namespace
{
// Decompressed documents above the file cap are refused too, so a crafted state cannot
// inflate to gigabytes.
constexpr std::int64_t kMaxDocumentBytes = UserModel::maxFileBytes;

std::runtime_error fileError(const juce::File& file, const juce::String& reason)
{
  return std::runtime_error((file.getFileName() + ": " + reason).toStdString());
}
} // namespace

UserModel readUserModelFile(const juce::File& file)
{
  if (!file.existsAsFile())
    throw fileError(file, "no such file");
  // The size is checked before loading, so an oversized file is refused without reading its bytes.
  const auto size = file.getSize();
  if (size <= 0)
    throw fileError(file, "the file is empty");
  if (size > UserModel::maxFileBytes)
    throw fileError(file, "larger than " + juce::String(UserModel::maxFileBytes / (1024 * 1024))
                            + " MB, not a model file");
  juce::MemoryBlock bytes;
  // A short read also counts as a failure: the loaded byte count must equal the size queried
  // above.
  if (!file.loadFileAsData(bytes) || static_cast<std::int64_t>(bytes.getSize()) != size)
    throw fileError(file, "could not be read");
  UserModel model;
  model.document.assign(static_cast<const char*>(bytes.getData()), bytes.getSize());
  model.path = file.getFullPathName();
  // No metadata name is passed here, so the name comes from the file name, or "MODEL" when that is
  // blank.
  model.name = userModelName({}, model.path);
  return model;
}

juce::String userModelName(const std::string& metadataName, const juce::String& path)
{
  // Metadata is decoded as UTF-8 and trimmed, so a whitespace-only name falls through to the path.
  const auto fromMetadata = juce::String::fromUTF8(metadataName.data(), static_cast<int>(metadataName.size())).trim();
  if (fromMetadata.isNotEmpty())
    return fromMetadata;
  const auto fromPath = juce::File::createFileWithoutCheckingPath(path).getFileNameWithoutExtension().trim();
  return fromPath.isNotEmpty() ? fromPath : juce::String("MODEL");
}

std::unique_ptr<juce::XmlElement> userModelToXml(const UserModel& model, const int pedal)
{
  if (model.savedForm)
  {
    // Only the pedal attribute of the copy is overwritten, so an element kept from pedal A saves
    // correctly under pedal B.
    auto element = std::make_unique<juce::XmlElement>(*model.savedForm);
    element->setAttribute("pedal", pedal);
    return element;
  }
  auto element = std::make_unique<juce::XmlElement>(kUserModelTag);
  element->setAttribute("pedal", pedal);
  element->setAttribute("name", model.name);
  element->setAttribute("path", model.path);
  // The uncompressed size is stored so that decodeSavedDocument can size its buffer before
  // expanding.
  element->setAttribute("size", static_cast<double>(model.document.size()));
  element->addTextElement(compressForSession(model.document.data(), model.document.size()));
  return element;
}

UserModel withSavedForm(UserModel model, const int pedal)
{
  model.savedForm = userModelToXml(model, pedal);
  return model;
}

std::optional<std::pair<int, UserModel>> userModelFromXml(std::unique_ptr<juce::XmlElement> element)
{
  if (element == nullptr || !element->hasTagName(kUserModelTag))
    return std::nullopt;
  const int pedal = element->getIntAttribute("pedal", -1);
  // A missing attribute reads as -1 and is refused like any index other than 0 or 1.
  if (pedal != 0 && pedal != 1)
    return std::nullopt;
  UserModel model;
  model.name = element->getStringAttribute("name");
  model.path = element->getStringAttribute("path");
  if (model.name.isEmpty())
    model.name = userModelName({}, model.path);
  model.savedForm = std::move(element);
  return std::make_pair(pedal, std::move(model));
}

std::string decodeSavedDocument(const juce::XmlElement& element)
{
  const std::runtime_error damaged("The session's model file could not be restored");
  const double size = element.getDoubleAttribute("size", -1.0);
  // The negated test also rejects NaN. The size must be positive and within kMaxDocumentBytes
  // before the string is allocated.
  if (!(size > 0.0 && size <= static_cast<double>(kMaxDocumentBytes)))
    throw damaged;
  std::string document(static_cast<std::size_t>(size), '\0');
  if (!expandFromSession(element.getAllSubText(), document.data(), document.size()))
    throw damaged;
  return document;
}
