/*
 * Rewrites an exception message from the JSON library into a sentence about the model file.
 * model_error_text finds the "[json.exception." tag and splits "kind.number]" after it.
 * what_is_wrong picks the sentence from kind and number, and anything before the tag stays in
 * front. A message without a well-formed tag comes back unchanged.
 */
#include "model_error.h"

#include <string_view>

namespace hollowgrit::tools
{
namespace
{
constexpr std::string_view library_tag = "[json.exception.";

std::string without_prefix(std::string text, const std::string_view prefix)
{
  // rfind from position 0 matches only at the very start, so the same text found later in the
  // string is left alone.
  if (text.rfind(prefix, 0) == 0)
    text.erase(0, prefix.size());
  return text;
}

// What is wrong, by the library's kind of exception and its number.
std::string what_is_wrong(const std::string_view kind, const std::string_view number, const std::string& detail)
{
  if (kind == "parse_error")
    return "Model file is not valid JSON (" + without_prefix(detail, "parse error at ") + ")";
  if (kind == "type_error")
    return "Model file has a value of the wrong type (" + detail + ")";
  if (kind == "out_of_range" && number == "403")
    return "Model file lacks a field it needs (" + detail + ")";
  if (kind == "out_of_range")
    return "Model file has a value out of range (" + detail + ")";
  return "Model file is not understood (" + detail + ")";
}
} // namespace

std::string model_error_text(const std::string& reason)
{
  const auto tag = reason.find(library_tag);
  if (tag == std::string::npos)
    return reason;
  const auto kind_start = tag + library_tag.size();
  const auto dot = reason.find('.', kind_start);
  const auto close = reason.find(']', kind_start);
  // A dot after the closing bracket would put the bracket inside the kind, so that case also
  // returns the message as is.
  if (dot == std::string::npos || close == std::string::npos || dot > close)
    return reason;
  const std::string_view text(reason);
  // For "[json.exception.type_error.302] type must be string", detail is "type must be string":
  // the single space after the bracket is dropped.
  const std::string detail = without_prefix(reason.substr(close + 1), " ");
  return reason.substr(0, tag)
         + what_is_wrong(text.substr(kind_start, dot - kind_start), text.substr(dot + 1, close - dot - 1), detail);
}

} // namespace hollowgrit::tools
