/*
 * Checks that kernel selection picks the widest instruction set the processor runs unless a
 * ScopedKernelChoice narrows it for its lifetime, and that every distinct runnable kernel set
 * evaluates the four gate functions like their scalar forms. runnable_kernels walks the choices
 * from widest to baseline under temporary scopes and keeps each resolved set once, and
 * gate_arguments builds the shared input sweep. Fast forms must match bit for bit and exact forms
 * within a relative error, while a separate test pins saturation and the values at zero.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/activations.h"
#include "nam/lstm_kernels.h"

namespace
{
using nam::activations::ActivationFastTanh;
using nam::lstm::detail::GateFunction;
using nam::lstm::detail::KernelChoice;
using nam::lstm::detail::LSTMKernels;
using nam::lstm::detail::ScopedKernelChoice;
using nam::lstm::detail::SelectKernels;

// Only x86-64 builds under GCC or Clang ask the processor; everywhere else this reports false, so
// the tests expect the baseline set.
bool cpu_has_avx2_fma()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool cpu_has_avx512()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Both the foundation and the DQ extension must be present for the 16-lane set to be expected.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
  return false;
#endif
}

// Every kernel set this machine can run, each once: the widest, at most AVX2, the baseline.
std::vector<const LSTMKernels*> runnable_kernels()
{
  std::vector<const LSTMKernels*> kernels;
  for (const auto choice : {KernelChoice::Widest, KernelChoice::UpToAvx2, KernelChoice::Baseline})
  {
    // The scope ends with each iteration, so the next choice starts from the default again.
    const ScopedKernelChoice scoped(choice);
    // Fallbacks resolve to the same object, so comparing addresses with the last kept set drops
    // repeats; on a processor with AVX2 but no AVX-512, Widest and UpToAvx2 both give the avx2+fma
    // set and it is kept once.
    if (kernels.empty() || &SelectKernels() != kernels.back())
      kernels.push_back(&SelectKernels());
  }
  return kernels;
}

TEST(LSTMKernels, TheWidestSetTheProcessorRunsIsChosenUnlessANarrowerOneIsAsked)
{
  struct Expected
  {
    KernelChoice choice;
    std::string name;
    int lanes;
  };
  const Expected avx2{KernelChoice::UpToAvx2, "avx2+fma", 8};
  const Expected baseline{KernelChoice::Baseline, "baseline", 4};
  // For example, on a processor with AVX2 and FMA but not AVX-512, the default is avx2+fma with 8
  // lanes.
  const Expected widest = cpu_has_avx512() ? Expected{KernelChoice::Widest, "avx512", 16}
                          : cpu_has_avx2_fma() ? Expected{KernelChoice::Widest, avx2.name, avx2.lanes}
                                               : Expected{KernelChoice::Widest, baseline.name, baseline.lanes};
  const Expected up_to_avx2 = cpu_has_avx2_fma() ? avx2 : Expected{KernelChoice::UpToAvx2, baseline.name, baseline.lanes};
  EXPECT_EQ(SelectKernels().name, widest.name);
  for (const Expected& e : {up_to_avx2, baseline})
  {
    const ScopedKernelChoice choice(e.choice);
    EXPECT_EQ(SelectKernels().name, e.name);
    EXPECT_EQ(SelectKernels().lanes, e.lanes);
  }
  // Once every scope is gone, selection must be back on the widest set.
  EXPECT_EQ(SelectKernels().name, widest.name);
  EXPECT_EQ(SelectKernels().lanes, widest.lanes);
}

// Arguments for the gate functions: a dense sweep over where gates and cell states live,
// both sides of the exact tanh's switch from polynomial to exponential form (0.625), values
// near 0 where relative errors show, and saturating ones. An odd count leaves a partial
// register at the end.
std::vector<float> gate_arguments()
{
  std::vector<float> x;
  // 80001 evenly spaced points from -20 to 20 in steps of 0.0005.
  for (int i = -40000; i <= 40000; ++i)
    x.push_back(static_cast<float>(i) * 0.0005f);
  for (const float edge : {0.625f, 44.0f, 87.0f})
    for (int ulps = -3; ulps <= 3; ++ulps)
    {
      float v = edge;
      // Each edge and its neighbours up to three representable floats below it (towards 0) and
      // above it, each pushed with both signs.
      for (int k = 0; k < std::abs(ulps); ++k)
        v = std::nextafter(v, ulps < 0 ? 0.0f : 100.0f);
      x.push_back(v);
      x.push_back(-v);
    }
  // Magnitudes growing by a factor of 3.7 each step from 1e-30 until they reach 1e-2.
  for (float tiny = 1e-30f; tiny < 1e-2f; tiny *= 3.7f)
  {
    x.push_back(tiny);
    x.push_back(-tiny);
  }
  // A fixed seed keeps the sweep the same between runs and kernel sets.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> wide(-80.0f, 80.0f);
  for (int i = 0; i < 20001; ++i)
    x.push_back(wide(rng));
  return x;
}

struct GateCase
{
  std::string name;
  GateFunction function;
  std::function<float(float)> scalar;
  // 0: the same bits as the scalar form; otherwise the largest relative error allowed.
  double tolerance;
};

TEST(LSTMKernels, GateFunctionsAgreeWithTheirScalarForms)
{
  const auto fast_sigmoid = [](const float z) { return (ActivationFastTanh::fast_tanh(0.5f * z) + 1.0f) * 0.5f; };
  const std::vector<GateCase> cases{
    {"FastTanh", GateFunction::FastTanh, ActivationFastTanh::fast_tanh, 0.0},
    {"FastSigmoid", GateFunction::FastSigmoid, fast_sigmoid, 0.0},
    {"ExactTanh", GateFunction::ExactTanh, [](const float x) { return std::tanh(x); }, 1e-6},
    {"ExactSigmoid", GateFunction::ExactSigmoid, [](const float z) { return 1.0f / (std::exp(-z) + 1.0f); }, 1e-6},
  };
  const std::vector<float> arguments = gate_arguments();
  for (const LSTMKernels* kernels : runnable_kernels())
    for (const GateCase& c : cases)
    {
      SCOPED_TRACE(c.name + " on " + kernels->name);
      // evaluate overwrites its buffer in place, so each case gets a fresh copy of the arguments.
      std::vector<float> values = arguments;
      kernels->evaluate(c.function, values.data(), static_cast<long>(values.size()));
      double worst = 0.0;
      float worst_at = 0.0f;
      for (std::size_t i = 0; i < arguments.size(); ++i)
      {
        const float expected = c.scalar(arguments[i]);
        // Zero tolerance means bit-for-bit equality, and ASSERT_EQ stops this test at the first
        // mismatch.
        if (c.tolerance == 0.0)
        {
          ASSERT_EQ(values[i], expected) << "at " << arguments[i];
          continue;
        }
        // Relative to the scalar value; where that value is zero, a matching zero gives NaN, which
        // never exceeds worst, while any nonzero result gives infinity and fails.
        const double error = std::fabs(static_cast<double>(values[i]) - expected) / std::fabs(expected);
        if (error > worst)
        {
          worst = error;
          worst_at = arguments[i];
        }
      }
      EXPECT_LE(worst, c.tolerance) << "worst at " << worst_at;
    }
}

// Beyond the sweep: the ends of the range, where the exponential saturates, and the exact
// values that keep padded hidden units at zero.
TEST(LSTMKernels, GateFunctionsSaturateAndKeepZero)
{
  struct Limit
  {
    GateFunction function;
    float x;
    float expected;
  };
  const std::vector<Limit> limits{
    {GateFunction::ExactTanh, 0.0f, 0.0f},       {GateFunction::ExactTanh, 1e4f, 1.0f},
    {GateFunction::ExactTanh, -1e4f, -1.0f},     {GateFunction::ExactTanh, std::numeric_limits<float>::max(), 1.0f},
    {GateFunction::ExactSigmoid, 0.0f, 0.5f},    {GateFunction::ExactSigmoid, 1e4f, 1.0f},
    {GateFunction::FastTanh, 0.0f, 0.0f},        {GateFunction::FastSigmoid, 0.0f, 0.5f},
  };
  for (const LSTMKernels* kernels : runnable_kernels())
    for (const Limit& limit : limits)
    {
      float value = limit.x;
      kernels->evaluate(limit.function, &value, 1);
      // The function is printed as its enum integer value.
      EXPECT_EQ(value, limit.expected) << kernels->name << " function " << static_cast<int>(limit.function)
                                       << " at " << limit.x;
    }
  // Far below the range the logistic is a tiny non-negative number, as in the library.
  for (const LSTMKernels* kernels : runnable_kernels())
    for (const float z : {-100.0f, -1e4f, -std::numeric_limits<float>::max()})
    {
      float value = z;
      // Only the range [0, 1e-37) is required here, not one exact value.
      kernels->evaluate(GateFunction::ExactSigmoid, &value, 1);
      EXPECT_GE(value, 0.0f) << kernels->name << " at " << z;
      EXPECT_LT(value, 1e-37f) << kernels->name << " at " << z;
    }
}

} // namespace
