#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace hollowgrit::test
{

// A .nam file is outside input: loading a hostile document must end in an ordinary exception
// whose message contains `message` (empty: any exception of the JSON library), before the
// runtime commits memory to what the document asks for (no single request of 16 MB or more).
void expect_refused(const nlohmann::json& document, const std::string& message);

} // namespace hollowgrit::test
