/*
 * Turns a model document's text into JSON under size and depth limits. read_model_file_text loads
 * a file's bytes in 64 KiB chunks and stops once the running total passes the text limit.
 * parse_model_document first runs a SAX pass with ParsedSizeCheck, which estimates memory and
 * depth without building anything, and only then builds the document with json::parse. Parser
 * exceptions are reworded through parser_position. require_bounded_nesting applies the same depth
 * limit to a document that has already been built.
 */
#include "model_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "load_plan.h"

namespace nam
{
namespace
{
using nlohmann::json;

// Shared by the SAX pass and require_bounded_nesting, so both depth refusals read alike.
[[noreturn]] void throw_nested_too_deep_json()
{
  throw std::runtime_error("Model file is nested more than " + std::to_string(LoadLimits::max_json_nesting)
                           + " levels deep");
}

// Shifting right by 20 divides by 1048576 and truncates, so a limit of 3,145,728 bytes prints as
// 3.
[[noreturn]] void throw_file_too_large()
{
  throw std::runtime_error("Model file is larger than " + std::to_string(LoadLimits::max_text_bytes >> 20) + " MB");
}

// Reads a document's text without building it, refusing deep nesting and a result that would
// take too much memory. Its estimate: 16 bytes a value in its parent, plus an array's or
// object's own container, an object member's node and key, a string's characters.
class ParsedSizeCheck final : public json::json_sax_t
{
public:
  // Every callback returns true; limits stop the pass by throwing, and that runtime_error passes
  // through parse_model_document unchanged.
  bool null() override { return add(16.0); }
  bool boolean(bool) override { return add(16.0); }
  bool number_integer(json::number_integer_t) override { return add(16.0); }
  bool number_unsigned(json::number_unsigned_t) override { return add(16.0); }
  bool number_float(json::number_float_t, const json::string_t&) override { return add(16.0); }
  // For example, "abc" adds 48 + 3 = 51.
  bool string(json::string_t& text) override { return add(48.0 + static_cast<double>(text.size())); }
  bool binary(json::binary_t& bytes) override { return add(48.0 + static_cast<double>(bytes.size())); }
  bool start_object(std::size_t) override { return enter(64.0); }
  // For example, the key "channels" adds 64 + 8 = 72, and the value that follows adds its own
  // amount.
  bool key(json::string_t& name) override { return add(64.0 + static_cast<double>(name.size())); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(48.0); }
  bool end_array() override { return leave(); }
  // The parse that follows reports the syntax error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  // Kept as a double so a huge total cannot wrap, and compared with the limit after every
  // addition.
  double _bytes = 0.0;
  // Counts the containers open at the moment; the root array or object is depth 1.
  std::size_t _depth = 0;

  bool add(const double bytes)
  {
    _bytes += bytes;
    if (_bytes > static_cast<double>(LoadLimits::max_parsed_bytes))
      throw std::runtime_error("Model file would take more than " + std::to_string(LoadLimits::max_parsed_bytes >> 20)
                               + " MB once parsed");
    return true;
  }

  bool enter(const double bytes)
  {
    // Incremented before the comparison, so exactly max_json_nesting levels pass and one more
    // throws.
    if (++_depth > LoadLimits::max_json_nesting)
      throw_nested_too_deep_json();
    return add(bytes);
  }

  bool leave()
  {
    // Each end event matches an earlier start, so this undoes exactly one enter.
    --_depth;
    return true;
  }
};

// "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> "line 1, column 2: ..."
std::string parser_position(const std::string& what)
{
  std::string detail = what;
  // The bracketed tag is removed only when the message starts with it; any other text is left as
  // it is.
  if (const auto tag = detail.find("] "); detail.rfind("[json.exception.", 0) == 0 && tag != std::string::npos)
    detail.erase(0, tag + 2);
  constexpr std::string_view prefix = "parse error at ";
  if (detail.rfind(prefix, 0) == 0)
    detail.erase(0, prefix.size());
  return detail;
}
} // namespace

json parse_model_document(const std::string_view text)
{
  // Checked on the view's length before anything is scanned, so oversized text from any source is
  // refused up front.
  if (text.size() > LoadLimits::max_text_bytes)
    throw_file_too_large();
  try
  {
    ParsedSizeCheck check;
    // On a syntax error, parse_error returns false and sax_parse returns without throwing, so
    // json::parse reaches the bad text and throws the parse_error caught below.
    json::sax_parse(text.begin(), text.end(), &check);
    return json::parse(text.begin(), text.end());
  }
  catch (const json::parse_error& e)
  {
    // Only parse_error is reworded; the limit errors thrown by ParsedSizeCheck pass straight
    // through.
    throw std::runtime_error("Model file is not valid JSON (" + parser_position(e.what()) + ")");
  }
}

std::string read_model_file_text(const std::filesystem::path& path)
{
  std::error_code error;
  // The error_code overloads do not throw; a failed query only sets error.
  if (std::filesystem::is_directory(path, error))
    throw std::runtime_error("Model file cannot be read: it is a folder");
  // When file_size fails, error stays set, the early refusal and the reserve are skipped, and only
  // the running check in the loop bounds the read.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > LoadLimits::max_text_bytes)
    throw_file_too_large();
  std::ifstream stream(path, std::ios::binary);
  if (!stream.is_open())
    throw std::runtime_error(std::string("Model file cannot be read: ") + std::strerror(errno));
  std::string text;
  if (!error)
    text.reserve(static_cast<std::size_t>(size));
  std::vector<char> chunk(std::size_t{1} << 16);
  // The read that hits the end of the file fails but still leaves its partial byte count in
  // gcount, hence the second test; the loop ends on a read that yields nothing.
  while (stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || stream.gcount() > 0)
  {
    text.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
    // Checked after every append, so an unsized stream stops at most one chunk past the limit.
    if (text.size() > LoadLimits::max_text_bytes)
      throw_file_too_large();
  }
  // bad() marks a real read error, unlike the eof and fail states that end the loop normally.
  if (stream.bad())
    throw std::runtime_error(std::string("Model file cannot be read: ") + std::strerror(errno));
  return text;
}

void require_bounded_nesting(const json& document)
{
  // An explicit stack of (value, depth) pairs replaces recursion, so deep input cannot exhaust the
  // call stack. The root is depth 1, as in ParsedSizeCheck.
  std::vector<std::pair<const json*, std::size_t>> pending{{&document, 1}};
  while (!pending.empty())
  {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > LoadLimits::max_json_nesting)
      throw_nested_too_deep_json();
    // Only arrays and objects are pushed; for an object the loop visits its member values.
    for (const auto& child : *value)
      if (child.is_structured())
        pending.emplace_back(&child, depth + 1);
  }
}

} // namespace nam
