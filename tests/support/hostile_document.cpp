/*
 * Loads a document through nam::get_dsp under an AllocationCounter and checks that loading throws
 * an exception of the expected kind and that no single allocation request reached 16 << 20 bytes.
 */
#include "support/hostile_document.h"

#include <gtest/gtest.h>

#include "nam/get_dsp.h"
#include "support/counting_allocator.h"

namespace hollowgrit::test
{

void expect_refused(const nlohmann::json& document, const std::string& message)
{
  constexpr std::size_t kLargestAcceptableRequest = 16u << 20;
  AllocationCounter counter;
  try
  {
    nam::get_dsp(document);
    ADD_FAILURE() << "accepted";
  }
  catch (const nlohmann::json::exception& e)
  {
    // JSON library exceptions are caught first and pass only when the expected message is empty.
    EXPECT_EQ(message, "") << e.what();
  }
  catch (const std::exception& e)
  {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    EXPECT_NE(message, "") << e.what();
  }
  EXPECT_LT(counter.largest_request(), kLargestAcceptableRequest);
}

} // namespace hollowgrit::test
