#pragma once

#include <cstdint>

namespace tallowmere_sound
{

// a / b rounded towards minus infinity (positions before the first input are negative).
inline std::int64_t floorDiv(const std::int64_t a, const std::int64_t b)
{
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace tallowmere_sound
