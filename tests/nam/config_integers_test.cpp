/*
 * Checks how ConfigIntegers reads one JSON key as an int under two readings: the default, which
 * rejects fractions, and Fractions::Truncate. A table pairs each JSON value with the result each
 * reading should give. read() turns either a returned integer or a thrown runtime_error into one
 * comparable string. The other tests pin the full message layout, value_or defaults and array_at.
 * They also check that strings, nulls, arrays and missing keys surface as the JSON library's own
 * exceptions.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "nam/config_integers.h"

namespace
{
using nlohmann::json;
using nam::ConfigIntegers;

struct IntegerCase
{
  // read() places this value under the key "k", which is why every expected message names "k".
  json value;
  // What each reading gives: the integer, or the error message's tail after "<where>: ".
  std::string rejecting;
  std::string truncating;
};

// Range is the 32-bit int range, judged the same way in both readings. 2147483647.9 is refused as
// a fraction by the rejecting reading but truncates in range to 2147483647. 2147483648 is out of
// range for both. -2.5 truncates toward zero to -2, and booleans count as fractions-to-reject but
// truncate to 1 and 0.
const IntegerCase kCases[] = {
  {3, "3", "3"},
  {-2147483648LL, "-2147483648", "-2147483648"},
  {2147483647, "2147483647", "2147483647"},
  {3.0, "3", "3"},
  {-0.0, "0", "0"},
  {2147483647.9, "\"k\" must be a whole number, not 2147483647.9", "2147483647"},
  {2147483648LL, "integer value out of range for \"k\": 2147483648",
   "integer value out of range for \"k\": 2147483648"},
  {-2147483649LL, "integer value out of range for \"k\": -2147483649",
   "integer value out of range for \"k\": -2147483649"},
  {4294967297LL, "integer value out of range for \"k\": 4294967297",
   "integer value out of range for \"k\": 4294967297"},
  {18446744073709551615ULL, "integer value out of range for \"k\": 18446744073709551615",
   "integer value out of range for \"k\": 18446744073709551615"},
  {1e30, "integer value out of range for \"k\": 1e+30", "integer value out of range for \"k\": 1e+30"},
  {-2.5, "\"k\" must be a whole number, not -2.5", "-2"},
  {true, "\"k\" must be a whole number, not true", "1"},
  {false, "\"k\" must be a whole number, not false", "0"},
};

// Gives either the integer as text or the error message with its "<where>: " prefix cut off, so
// one table serves both constructors.
std::string read(const ConfigIntegers& integers, const json& value)
{
  try
  {
    return std::to_string(integers.at(json{{"k", value}}, "k"));
  }
  catch (const std::runtime_error& e)
  {
    const std::string message = e.what();
    // find returns the first ": ", the one right after the constructor's name. A tail that itself
    // contains ": ", like "out of range for \"k\": 2147483648", therefore stays whole.
    return message.substr(message.find(": ") + 2);
  }
}

TEST(ConfigIntegers, RangeAndFractionsPerReading)
{
  // The names "R" and "T" only appear in the prefix that read() strips.
  const ConfigIntegers rejecting("R");
  const ConfigIntegers truncating("T", ConfigIntegers::Fractions::Truncate);
  for (const IntegerCase& c : kCases)
  {
    // dump() labels a failing comparison with the JSON value that caused it.
    EXPECT_EQ(read(rejecting, c.value), c.rejecting) << c.value.dump();
    EXPECT_EQ(read(truncating, c.value), c.truncating) << c.value.dump();
  }
}

TEST(ConfigIntegers, MessagesNameWhereAndWhichKey)
{
  try
  {
    // The full message is "<where>: " followed by the tail, with the key quoted and the value as
    // the JSON prints it.
    ConfigIntegers("Linear config").at(json{{"in_channels", 1.5}}, "in_channels");
    FAIL() << "accepted";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Linear config: \"in_channels\" must be a whole number, not 1.5");
  }
}

TEST(ConfigIntegers, DefaultsArraysAndTypeErrors)
{
  const ConfigIntegers integers("Test");
  EXPECT_EQ(integers.value_or(json::object(), "k", 7), 7);
  EXPECT_EQ(integers.value_or(json{{"k", 2}}, "k", 7), 2);
  // Whole doubles such as 2.0 are accepted inside arrays just as for single values.
  EXPECT_EQ(integers.array_at(json{{"k", {1, 2.0, -3}}}, "k"), (std::vector<int>{1, 2, -3}));
  // One bad element, a fraction here or an out-of-range value below, fails the whole array.
  EXPECT_THROW(integers.array_at(json{{"k", {1, 2.5}}}, "k"), std::runtime_error);
  EXPECT_THROW(integers.array_at(json{{"k", {1, 1e10}}}, "k"), std::runtime_error);
  // Other JSON types are the JSON library's to report.
  EXPECT_THROW(integers.at(json{{"k", "3"}}, "k"), json::type_error);
  EXPECT_THROW(integers.at(json{{"k", nullptr}}, "k"), json::type_error);
  EXPECT_THROW(integers.at(json{{"k", {1}}}, "k"), json::type_error);
  EXPECT_THROW(integers.array_at(json{{"k", "12"}}, "k"), json::type_error);
  EXPECT_THROW(integers.array_at(json{{"k", {1, "2"}}}, "k"), json::type_error);
  // A missing key goes to json::at, so it raises json::out_of_range rather than a runtime_error.
  EXPECT_THROW(integers.at(json::object(), "k"), json::out_of_range);
}

} // namespace
