/*
 * Checks Conv1x1 against a dense matrix product and FiLM against a direct scale-and-shift
 * computation. naive_pointwise builds the dense matrix from the flat weights for both classes and
 * advances next, so the caller can then read the biases that follow. The Conv1x1 test also checks
 * that process_ fills the output buffer while process returns a separate copy. The FiLM tests
 * check that Process writes to the output buffer and that Process_ modifies the signal in place,
 * only up to num_frames.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/conv1x1.h"
#include "nam/film.h"
#include "nam/matrix.h"
#include "support/wavenet_fixtures.h"

namespace
{
using hollowgrit::test::random_weights;

// Dense out x in matrix from the documented order (group, output row, input column).
nam::Matrix naive_pointwise(const int in, const int out, const int groups, const std::vector<float>& w,
                            std::size_t& next)
{
  nam::Matrix m = nam::Matrix::Zero(out, in);
  const int out_g = out / groups, in_g = in / groups;
  for (int g = 0; g < groups; ++g)
    for (int o = 0; o < out_g; ++o)
      for (int i = 0; i < in_g; ++i)
        m(g * out_g + o, g * in_g + i) = w[next++];
  return m;
}

TEST(Conv1x1, MatchesDenseProductForEveryGroupingAndBiasChoice)
{
  struct Case
  {
    int in, out, groups;
    bool bias;
  };
  for (const Case& c : {Case{3, 2, 1, true}, Case{3, 2, 1, false}, Case{4, 4, 4, true}, Case{4, 4, 4, false},
                        Case{4, 6, 2, true}, Case{2, 4, 2, false}, Case{3, 6, 3, true}})
  {
    SCOPED_TRACE(std::to_string(c.in) + "->" + std::to_string(c.out) + " G" + std::to_string(c.groups)
                 + (c.bias ? " bias" : ""));
    nam::Conv1x1 conv(c.in, c.out, c.bias, c.groups);
    // For example 4 in, 6 out, 2 groups with bias: 6*2 + 6 = 18 weights.
    const long count = long{c.out} * (c.in / c.groups) + (c.bias ? c.out : 0);
    EXPECT_EQ(conv.get_num_weights(), count);
    const std::vector<float> w = random_weights(count + 1, 3);
    nam::weights_it it = w.begin();
    conv.set_weights_(it);
    EXPECT_EQ(it, w.end() - 1);

    std::size_t next = 0;
    const nam::Matrix dense = naive_pointwise(c.in, c.out, c.groups, w, next);
    nam::Vector bias = nam::Vector::Zero(c.out);
    if (c.bias)
      for (int o = 0; o < c.out; ++o)
        bias(o) = w[next++];

    // The input is a view into a wider matrix (outer stride), as layers pass it.
    const nam::Matrix wide = nam::Matrix::Random(c.in + 2, 20);
    const nam::Matrix x = wide.topRows(c.in);
    nam::Matrix expected = dense * x.leftCols(7);
    expected.colwise() += bias;

    conv.SetMaxBufferSize(20);
    // process_ writes into the conversion's own output buffer, read back through GetOutput.
    conv.process_(wide.topRows(c.in), 7);
    EXPECT_TRUE(conv.GetOutput().leftCols(7).isApprox(expected, 1e-5f));

    const nam::Matrix before = conv.GetOutput().leftCols(7);
    // process returns a new matrix with num_frames columns instead of writing the buffer.
    const nam::Matrix copy = conv.process(x, 5);
    EXPECT_EQ(copy.cols(), 5);
    EXPECT_TRUE(copy.isApprox(expected.leftCols(5), 1e-5f));
    EXPECT_EQ(conv.GetOutput().leftCols(7), before) << "process() must leave the block's output alone";
  }
}

TEST(Conv1x1, RejectsChannelsNotDivisibleByGroups)
{
  try
  {
    // Constructed as a temporary; only the throw matters.
    nam::Conv1x1(3, 4, true, 2);
    ADD_FAILURE() << "accepted";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "in_channels (3) must be divisible by numGroups (2)");
  }
  try
  {
    nam::Conv1x1(4, 5, false, 2);
    ADD_FAILURE() << "accepted";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "out_channels (5) must be divisible by numGroups (2)");
  }
}

// A FiLM with zero weights: scale rows biased to 1, shift rows to s.
std::vector<float> constant_film_weights(const int condition_dim, const int width, const bool shift, const float s)
{
  const int out = width * (shift ? 2 : 1);
  std::vector<float> w(static_cast<std::size_t>(out * condition_dim), 0.0f);
  for (int o = 0; o < out; ++o)
    w.push_back(o < width ? 1.0f : s);
  return w;
}

TEST(FiLM, IdentityScaleWithAndWithoutShift)
{
  const nam::Matrix input = nam::Matrix::Random(3, 6);
  const nam::Matrix condition = nam::Matrix::Random(2, 6);
  for (const bool shift : {true, false})
  {
    SCOPED_TRACE(shift ? "shift" : "no shift");
    // Arguments: condition dim 2, signal width 3, shift on or off, 1 group.
    nam::FiLM film(2, 3, shift, 1);
    const std::vector<float> w = constant_film_weights(2, 3, shift, 0.75f);
    EXPECT_EQ(film.get_num_weights(), static_cast<long>(w.size()));
    nam::weights_it it = w.begin();
    film.set_weights_(it);
    EXPECT_EQ(it, w.end());
    film.SetMaxBufferSize(6);
    film.Process(input, condition, 6);
    // Without shift the output must equal the input unchanged.
    const nam::Matrix expected = shift ? nam::Matrix(input.array() + 0.75f) : input;
    EXPECT_TRUE(film.GetOutput().leftCols(6).isApprox(expected));
  }
}

TEST(FiLM, ModulatesByTheConditionInPlace)
{
  const int condition_dim = 2, width = 4, groups = 2;
  nam::FiLM film(condition_dim, width, true, groups);
  // 2*width output rows of 1 input column each per group, plus 2*width biases: 8*1 + 8 = 16.
  const long count = long{2 * width} * (condition_dim / groups) + 2 * width;
  EXPECT_EQ(film.get_num_weights(), count);
  const std::vector<float> w = random_weights(count, 21);
  nam::weights_it it = w.begin();
  film.set_weights_(it);
  film.SetMaxBufferSize(10);

  std::size_t next = 0;
  const nam::Matrix dense = naive_pointwise(condition_dim, 2 * width, groups, w, next);
  nam::Vector bias(2 * width);
  for (int o = 0; o < 2 * width; ++o)
    bias(o) = w[next++];

  const nam::Matrix condition = nam::Matrix::Random(condition_dim, 10);
  nam::Matrix signal = nam::Matrix::Random(width, 10);
  // Rows 0..width-1 of p are the scales and the remaining rows the shifts.
  nam::Matrix p = dense * condition;
  p.colwise() += bias;
  nam::Matrix expected = signal;
  expected.leftCols(7) =
    signal.leftCols(7).cwiseProduct(p.topRows(width).leftCols(7)) + p.bottomRows(width).leftCols(7);

  // Process_ writes the result back into signal, over its first 7 columns only.
  film.Process_(signal, condition, 7);
  EXPECT_TRUE(signal.isApprox(expected, 1e-5f)) << "columns past num_frames must stay as they were";
}

} // namespace
