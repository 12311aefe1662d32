#pragma once

#include <string>

namespace hollowgrit::tools
{

// A reason a model file was refused, as the tools report it. The runtime passes on some
// errors of the JSON library in the library's own words ("[json.exception.type_error.302]
// type must be string, but is number"); those say instead what is wrong with the model file,
// with the library's detail after it in parentheses. Any text before the library's (a file
// name) is kept; other reasons are returned as they are.
std::string model_error_text(const std::string& reason);

} // namespace hollowgrit::tools
