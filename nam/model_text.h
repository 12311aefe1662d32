#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nam
{

// The one way a model document's text becomes JSON, wherever it comes from (a file, a saved
// session, an embedded profile): text larger than LoadLimits::max_text_bytes, JSON nested deeper
// than LoadLimits::max_json_nesting or that would take more than LoadLimits::max_parsed_bytes once
// parsed is refused before anything is built. Syntax errors are std::runtime_error in the
// runtime's words, followed by the parser's position.
nlohmann::json parse_model_document(std::string_view text);

// A model file's whole text. A regular file too large is refused before it is read; a file
// that cannot be opened or read says so.
std::string read_model_file_text(const std::filesystem::path& path);

// Refuses an already parsed document nested deeper than LoadLimits::max_json_nesting.
void require_bounded_nesting(const nlohmann::json& document);

} // namespace nam
