/*
 * Wraps every tool's body so that a help flag anywhere prints the help text and exits, and any
 * exception becomes a single stderr line with bad_input_status. The parsing helpers turn option
 * text into integers bounded by the caller's range and tell options from file names.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace hollowgrit::tools
{
namespace
{
// Library messages may span lines; a tool reports exactly one.
std::string one_line(std::string message)
{
  // Newlines become spaces first; the loop then trims any trailing spaces, so "bad\nfile\n"
  // becomes "bad file".
  std::replace(message.begin(), message.end(), '\n', ' ');
  while (!message.empty() && message.back() == ' ')
    message.pop_back();
  return message;
}

bool asks_for_help(const std::vector<std::string>& args)
{
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; });
}
} // namespace

int run_command(const char* name, const std::string& help, const int argc, char** argv,
                const std::function<int(const std::vector<std::string>&)>& body)
{
  // argv[0] is the program name, so copying starts at argv + 1; with argc of 1 the body gets an
  // empty list.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help is looked for before the body runs, so it wins even beside bad arguments, or when it
  // stands as the value of an option such as --rate.
  if (asks_for_help(args))
  {
    std::cout << help;
    return 0;
  }
  try
  {
    return body(args);
  }
  catch (const std::exception& e)
  {
    std::cerr << name << ": " << one_line(e.what()) << std::endl;
  }
  catch (...)
  {
    std::cerr << name << ": unexpected error" << std::endl;
  }
  return bad_input_status;
}

std::string_view without_plus_sign(const std::string_view text)
{
  // Only a '+' followed by a digit or '.' is dropped: "+3" gives "3", while "+" or "+x" stay as
  // they are and then fail to parse.
  const bool signed_number = text.size() > 1 && text.front() == '+'
                             && (std::isdigit(static_cast<unsigned char>(text[1])) != 0 || text[1] == '.');
  return signed_number ? text.substr(1) : text;
}

int parse_whole(const std::string& text, const std::string& option, const int low, const int high)
{
  const std::string_view digits = without_plus_sign(text);
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text such as "12abc", which from_chars alone would read as 12;
  // a number beyond int sets an error and is refused.
  if (error != std::errc() || end != digits.data() + digits.size() || value < low || value > high)
    throw std::invalid_argument(option + " takes a whole number from " + std::to_string(low) + " to "
                                + std::to_string(high) + ", not '" + text + "'");
  return value;
}

bool is_option(const std::string& argument)
{
  // A lone "-" is not an option, so it counts as a file name.
  return argument.size() > 1 && argument.front() == '-';
}

} // namespace hollowgrit::tools
