#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What every command-line tool shares: help, option values and the way bad input ends a run.
namespace hollowgrit::tools
{

// The exit status of every refused input.
constexpr int bad_input_status = 2;

// Runs a tool. "-h" or "--help" anywhere prints `help` to standard output and exits with 0;
// any exception from `body` becomes one line "NAME: message" on standard error and exit
// status 2. `body` gets the arguments without the program name.
int run_command(const char* name, const std::string& help, int argc, char** argv,
                const std::function<int(const std::vector<std::string>&)>& body);

// A number's text without the '+' it may start with ("+3"), which std::from_chars does not take.
std::string_view without_plus_sign(std::string_view text);

// A whole number from `low` to `high`, or an exception naming `option`.
int parse_whole(const std::string& text, const std::string& option, int low, int high);

// Options begin with "-"; every other argument is a file name (a file whose name begins
// with "-" is given as ./NAME), so a mistyped option never becomes a file.
bool is_option(const std::string& argument);

} // namespace hollowgrit::tools
