/*
 * Checks nam::Conv1D against NaiveConv, a per-tap reference built from the same flat weight vector
 * in the documented order. stream_through feeds input in blocks of mixed sizes, so the results
 * depend on history being carried correctly across calls. The other tests check weight counts,
 * that splitting blocks differently gives the same output, and that SetMaxBufferSize clears
 * history. They also check block-diagonal grouping, divisibility errors and zero-kernel reporting.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/conv1d.h"
#include "nam/matrix.h"
#include "support/wavenet_fixtures.h"

namespace
{
using hollowgrit::test::random_weights;

struct ConvShape
{
  int in;
  int out;
  int kernel_size;
  int dilation;
  int groups;
  bool bias;
};

// gtest uses this to print a shape in parameterised test output.
void PrintTo(const ConvShape& s, std::ostream* os)
{
  *os << s.in << "->" << s.out << " K" << s.kernel_size << " d" << s.dilation << " G" << s.groups
      << (s.bias ? " bias" : "");
}

// For example 2 in, 3 out, K3, 1 group with bias: 3*3*2 + 3 = 21. Depthwise 3 in, 3 out, K3, 3
// groups with bias: 3*3*1 + 3 = 12.
long expected_weight_count(const ConvShape& s)
{
  return long{s.kernel_size} * s.out * (s.in / s.groups) + (s.bias ? s.out : 0);
}

// taps[k](o, i) in the documented order: group, output row, input column, tap innermost.
struct NaiveConv
{
  std::vector<nam::Matrix> taps;
  nam::Vector bias;
  int dilation;

  // Reads weights in order group, output row, input column, tap, then one bias per output. Entries
  // outside each group's diagonal block stay zero.
  NaiveConv(const ConvShape& s, const std::vector<float>& w)
  : taps(s.kernel_size, nam::Matrix::Zero(s.out, s.in))
  , bias(nam::Vector::Zero(s.out))
  , dilation(s.dilation)
  {
    std::size_t next = 0;
    const int out_g = s.out / s.groups, in_g = s.in / s.groups;
    for (int g = 0; g < s.groups; ++g)
      for (int o = 0; o < out_g; ++o)
        for (int i = 0; i < in_g; ++i)
          for (int k = 0; k < s.kernel_size; ++k)
            taps[k](g * out_g + o, g * in_g + i) = w[next++];
    if (s.bias)
      for (int o = 0; o < s.out; ++o)
        bias(o) = w[next++];
  }

  // y[:, t] = b + sum_k W_k x[:, t - (K - 1 - k) d], silence before the stream.
  nam::Matrix run(const nam::Matrix& x) const
  {
    const int kernel_size = static_cast<int>(taps.size());
    nam::Matrix y(bias.size(), x.cols());
    for (Eigen::Index t = 0; t < x.cols(); ++t)
    {
      y.col(t) = bias;
      for (int k = 0; k < kernel_size; ++k)
      {
        // With K=3 and d=2, tap 0 reads t-4, tap 1 reads t-2 and tap 2 reads t itself.
        const Eigen::Index source = t - Eigen::Index{kernel_size - 1 - k} * dilation;
        if (source >= 0)
          y.col(t) += taps[k] * x.col(source);
      }
    }
    return y;
  }
};

// Cycles through the block sizes, cutting the last block to the columns left. Only the first n
// output columns are copied, because the output buffer is sized by SetMaxBufferSize and may be
// wider.
nam::Matrix stream_through(nam::Conv1D& conv, const nam::Matrix& x, const std::vector<int>& blocks)
{
  nam::Matrix y(conv.get_out_channels(), x.cols());
  Eigen::Index start = 0;
  for (std::size_t b = 0; start < x.cols(); ++b)
  {
    const int n = static_cast<int>(std::min<Eigen::Index>(blocks[b % blocks.size()], x.cols() - start));
    const nam::Matrix block = x.middleCols(start, n);
    conv.Process(block, n);
    y.middleCols(start, n) = conv.GetOutput().leftCols(n);
    start += n;
  }
  return y;
}

class Conv1DShapes : public testing::TestWithParam<ConvShape>
{
};

TEST_P(Conv1DShapes, MatchesNaiveConvolutionOverManyBlocks)
{
  const ConvShape s = GetParam();
  nam::Conv1D conv(s.in, s.out, s.kernel_size, s.bias, s.dilation, s.groups);
  EXPECT_EQ(conv.get_num_weights(), expected_weight_count(s));
  EXPECT_EQ(conv.get_in_channels(), s.in);
  EXPECT_EQ(conv.get_out_channels(), s.out);
  EXPECT_EQ(conv.get_kernel_size(), s.kernel_size);

  // One extra value proves the loader stops where its share ends.
  const std::vector<float> w = random_weights(expected_weight_count(s) + 1, 11);
  nam::weights_it it = w.begin();
  conv.set_weights_(it);
  // The iterator must stop exactly one short of the end.
  EXPECT_EQ(it, w.end() - 1);

  // 32 matches the largest block size passed to stream_through below.
  conv.SetMaxBufferSize(32);
  const nam::Matrix x = nam::Matrix::Random(s.in, 500);
  const nam::Matrix expected = NaiveConv(s, w).run(x);
  const nam::Matrix actual = stream_through(conv, x, {32, 5, 1, 17, 32, 31});
  // The tolerance allows for float rounding differences between the two orders of summation.
  EXPECT_TRUE(actual.isApprox(expected, 1e-5f)) << "max error " << (actual - expected).cwiseAbs().maxCoeff();
}

INSTANTIATE_TEST_SUITE_P(Shapes, Conv1DShapes,
                         testing::Values(ConvShape{1, 1, 1, 1, 1, false}, ConvShape{1, 1, 1, 7, 1, true},
                                         ConvShape{2, 3, 3, 2, 1, true}, ConvShape{3, 2, 4, 5, 1, false},
                                         ConvShape{3, 3, 3, 2, 3, true},   // depthwise
                                         ConvShape{4, 4, 2, 9, 4, false},  // depthwise, no bias
                                         ConvShape{3, 6, 3, 1, 3, true},   // in == groups, out different
                                         ConvShape{4, 6, 2, 3, 2, true}, ConvShape{6, 4, 5, 1, 2, true},
                                         ConvShape{2, 2, 6, 13, 1, true}));

TEST(Conv1D, BlockSplitDoesNotChangeTheOutput)
{
  const ConvShape s{2, 3, 4, 3, 1, true};
  const std::vector<float> w = random_weights(expected_weight_count(s), 5);
  const nam::Matrix x = nam::Matrix::Random(2, 64);
  nam::Matrix outputs[2];
  // One whole block against three uneven ones, each with a fresh convolution.
  const std::vector<int> splits[2] = {{64}, {13, 40, 11}};
  for (int variant = 0; variant < 2; ++variant)
  {
    nam::Conv1D conv(s.in, s.out, s.kernel_size, s.bias, s.dilation, s.groups);
    nam::weights_it it = w.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(64);
    outputs[variant] = stream_through(conv, x, splits[variant]);
  }
  EXPECT_TRUE(outputs[1].isApprox(outputs[0], 1e-6f));
}

TEST(Conv1D, SetMaxBufferSizeClearsTheHistory)
{
  const ConvShape s{1, 1, 3, 2, 1, true};
  nam::Conv1D conv(s.in, s.out, s.kernel_size, s.bias, s.dilation, s.groups);
  const std::vector<float> w{0.5f, -1.0f, 2.0f, 0.25f}; // taps 0..2, then bias
  nam::weights_it it = w.begin();
  conv.set_weights_(it);
  conv.SetMaxBufferSize(8);
  conv.Process(nam::Matrix::Constant(1, 8, 1.0f), 8);
  // K=3 and d=2 with all-ones input: by t=7 every tap sees 1, so the output is 0.5 - 1 + 2 + 0.25
  // = 1.75.
  EXPECT_FLOAT_EQ(conv.GetOutput()(0, 7), 0.5f - 1.0f + 2.0f + 0.25f);

  // After resizing, zero input must give just the bias 0.25 at every column. Ones kept in history
  // would reach t=0..3 through the taps at lags 2 and 4.
  conv.SetMaxBufferSize(4);
  conv.Process(nam::Matrix::Zero(1, 4), 4);
  for (int t = 0; t < 4; ++t)
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, t), 0.25f) << "history survived at " << t;
}

TEST(Conv1D, GroupedWeightsStayBlockDiagonal)
{
  // With 2 groups, input channel 0 must not reach output channel 1 (and vice versa).
  nam::Conv1D conv(2, 2, 1, false, 1, 2);
  EXPECT_EQ(conv.get_num_weights(), 2);
  // Each of 2 groups has 2 inputs and 1 output over 2 taps: 2*2*4/2 = 8 weights.
  nam::Conv1D grouped(4, 2, 2, false, 1, 2);
  EXPECT_EQ(grouped.get_num_weights(), 2 * 2 * 4 / 2);
  const std::vector<float> w(8, 1.0f);
  nam::weights_it it = w.begin();
  grouped.set_weights_(it);
  grouped.SetMaxBufferSize(1);
  nam::Matrix x(4, 1);
  // Only channel 0, in group 0, is non-zero. With all weights 1, output 0 is 1 from the current
  // tap, while output 1 sees only channels 2 and 3 and stays 0.
  x << 1.0f, 0.0f, 0.0f, 0.0f;
  grouped.Process(x, 1);
  EXPECT_FLOAT_EQ(grouped.GetOutput()(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(grouped.GetOutput()(1, 0), 0.0f);
}

TEST(Conv1D, RejectsChannelsNotDivisibleByGroups)
{
  struct Case
  {
    int in, out, groups;
    const char* message;
  };
  // in_channels is checked first: in the 3, 5, 2 case both counts fail but the message names
  // in_channels.
  for (const Case& c : {Case{3, 4, 2, "in_channels (3) must be divisible by numGroups (2)"},
                        Case{4, 3, 2, "out_channels (3) must be divisible by numGroups (2)"},
                        Case{3, 5, 2, "in_channels (3) must be divisible by numGroups (2)"},
                        Case{6, 4, 4, "in_channels (6) must be divisible by numGroups (4)"}})
  {
    try
    {
      nam::Conv1D conv(c.in, c.out, 2, true, 1, c.groups);
      ADD_FAILURE() << c.message << " not raised";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Conv1D, ZeroKernelReportsNoChannels)
{
  // A zero kernel reports zero channels and weights, whatever channel counts were passed.
  nam::Conv1D conv(3, 2, 0, false, 1, 1);
  EXPECT_EQ(conv.get_kernel_size(), 0);
  EXPECT_EQ(conv.get_in_channels(), 0);
  EXPECT_EQ(conv.get_out_channels(), 0);
  EXPECT_EQ(conv.get_num_weights(), 0);
}

} // namespace
