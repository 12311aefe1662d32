/*
 * Unit tests for the runtime's activation functions: each one is built either by name or from a
 * parsed ActivationConfig, applied in place to a float array or a matrix, and compared with its
 * formula evaluated in float. Further tests cover how names and JSON objects parse or fail, which
 * lookups return a shared object and which a fresh one, the global fast-tanh switch, and the
 * lookup tables that replace the Tanh, Sigmoid and SiLU entries. The switch and table tests change
 * process-wide state and put it back before they end.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/activations.h"

namespace
{
using nam::activations::Activation;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using nlohmann::json;

// The inputs cover both signs, zero, values just either side of zero, the corners of the piecewise
// activations (-3, -1, 1, 3), and magnitudes large enough to saturate tanh and sigmoid.
const std::vector<float> kInputs{-40.0f, -6.5f, -3.0f, -1.25f, -1.0f, -0.5f, -0.01f, 0.0f,
                                 0.01f,  0.3f,  1.0f,  1.5f,   3.0f,  4.0f,  12.0f,  40.0f};

// The vector is taken by value, so the caller's values are left untouched; apply overwrites the
// first n elements in place and the changed copy is returned.
std::vector<float> applied(Activation& activation, std::vector<float> values)
{
  activation.apply(values.data(), static_cast<long>(values.size()));
  return values;
}

// Every formula, evaluated directly in float, against what the activation computes.
TEST(Activations, MatchTheirFormulas)
{
  // The exact tanh must be in effect, because the Tanh case below compares with std::tanh; the
  // switch test turns fast tanh off again before it ends.
  ASSERT_FALSE(Activation::using_fast_tanh);
  // Each case pairs an activation, built one way or the other, with the float formula it must
  // reproduce element by element.
  struct Case
  {
    const char* name;
    std::shared_ptr<Activation> activation;
    std::function<float(float)> formula;
  };
  // Goes through ActivationConfig::from_json, the route that carries parameters such as a custom
  // slope or custom bounds.
  const auto config = [](const json& j) { return Activation::get_activation(ActivationConfig::from_json(j)); };
  const Case cases[] = {
    {"Tanh", Activation::get_activation("Tanh"), [](float x) { return std::tanh(x); }},
    {"Hardtanh", Activation::get_activation("Hardtanh"), [](float x) { return std::min(1.0f, std::max(-1.0f, x)); }},
    {"ReLU", Activation::get_activation("ReLU"), [](float x) { return x > 0.0f ? x : 0.0f; }},
    {"LeakyReLU", Activation::get_activation("LeakyReLU"), [](float x) { return x > 0.0f ? x : 0.01f * x; }},
    {"LeakyReLU 0.2", config({{"type", "LeakyReLU"}, {"negative_slope", 0.2}}),
     [](float x) { return x > 0.0f ? x : 0.2f * x; }},
    {"Sigmoid", Activation::get_activation("Sigmoid"), [](float x) { return 1.0f / (std::exp(-x) + 1.0f); }},
    {"SiLU", Activation::get_activation("SiLU"), [](float x) { return (1.0f / (std::exp(-x) + 1.0f)) * x; }},
    {"Hardswish", Activation::get_activation("Hardswish"),
     [](float x) {
       const float t = x + 3.0f;
       // r is x + 3 clamped to [0, 6]: x = -3 gives r = 0, and x = 4 gives r = 6, so the result is
       // 6 · 4 · 0.166666672, about 4.
       const float r = t < 0.0f ? 0.0f : std::min(6.0f, t);
       return r * x * 0.166666672f;
     }},
    {"LeakyHardtanh", Activation::get_activation("LeakyHardtanh"),
     [](float x) {
       // Beyond ±1 the line goes on from the corner with slope 0.01, so x = -3 gives (-2)(0.01) -
       // 1 = -1.02.
       if (x < -1.0f)
         return (x + 1.0f) * 0.01f - 1.0f;
       if (x > 1.0f)
         return (x - 1.0f) * 0.01f + 1.0f;
       return x;
     }},
    {"LeakyHardTanh with parameters",
     config({{"type", "LeakyHardTanh"}, {"min_val", -2.0}, {"max_val", 0.5}, {"min_slope", 0.1}, {"max_slope", 0.3}}),
     [](float x) {
       // With custom bounds and slopes, x = -6.5 gives (-4.5)(0.1) - 2 = -2.45 and x = 1.5 gives
       // (1.0)(0.3) + 0.5 = 0.8.
       if (x < -2.0f)
         return (x + 2.0f) * 0.1f - 2.0f;
       if (x > 0.5f)
         return (x - 0.5f) * 0.3f + 0.5f;
       return x;
     }},
    {"Softsign", Activation::get_activation("Softsign"), [](float x) { return x / (std::fabs(x) + 1.0f); }},
    {"PReLU default", config({{"type", "PReLU"}}), [](float x) { return x > 0.0f ? x : 0.01f * x; }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A null pointer means the name or config was not recognised; ASSERT ends the test before it
    // is dereferenced.
    ASSERT_NE(c.activation, nullptr);
    const std::vector<float> out = applied(*c.activation, kInputs);
    // EXPECT_FLOAT_EQ allows a few ulps of difference, because the activation may round
    // differently from the formula here.
    for (std::size_t i = 0; i < kInputs.size(); ++i)
      EXPECT_FLOAT_EQ(out[i], c.formula(kInputs[i])) << "x = " << kInputs[i];
  }
}

// At the corners the clamp decides the result exactly: -3 gives t = 0, and -4 gives t = -1 clamped
// to 0, so both return zero; 3 gives t = 6, the top of the clamp, so the result equals 6 · 3 ·
// 0.166666672f bit for bit.
TEST(Activations, HardswishCorners)
{
  auto hardswish = Activation::get_activation("Hardswish");
  const std::vector<float> out = applied(*hardswish, {-3.0f, 3.0f, -4.0f});
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 6.0f * 3.0f * 0.166666672f);
  EXPECT_EQ(out[2], 0.0f);
}

// The rational approximation: the formula with its constants, grouped as written.
float fast_tanh_formula(const float x)
{
  const float a = 2.45550752f, b = 0.821226656f, c = 0.893229842f, d = 2.44506645f, e = 0.814642727f;
  const float ax = std::fabs(x);
  const float x2 = x * x;
  // For large |x| the numerator grows like b·|x|·x³ and the denominator like e·x⁴, so the ratio
  // tends to ±b/e rather than ±1.
  const float numerator = ((b * ax + c) * x2 + (a * ax + a)) * x;
  // The abs makes the denominator depend on x only through |x| and x², while the numerator has a
  // single factor of x, so f(-x) = -f(x) and f(0) = 0.
  const float denominator = std::fabs(e * x * ax + x) * (x2 + d) + d;
  return numerator / denominator;
}

// EXPECT_EQ rather than FLOAT_EQ: the activation's apply and its static fast_tanh must both give
// the same bits as the formula computed here.
TEST(FastTanh, FollowsItsRationalFormula)
{
  auto fast = Activation::get_activation("Fasttanh");
  const std::vector<float> out = applied(*fast, kInputs);
  for (std::size_t i = 0; i < kInputs.size(); ++i)
  {
    EXPECT_EQ(out[i], fast_tanh_formula(kInputs[i])) << "x = " << kInputs[i];
    EXPECT_EQ(nam::activations::ActivationFastTanh::fast_tanh(kInputs[i]), out[i]);
  }
  // Reference values of the formula in float.
  EXPECT_FLOAT_EQ(fast_tanh_formula(0.5f), 0.461734593f);
  EXPECT_FLOAT_EQ(out[10], 0.761843503f); // x = 1
  EXPECT_FLOAT_EQ(applied(*fast, {2.0f})[0], 0.963717401f);
  // At x = 10 the result already exceeds 1, because the approximation overshoots on its way to
  // b/e.
  EXPECT_FLOAT_EQ(applied(*fast, {10.0f})[0], 1.00032997f);
}

TEST(FastTanh, ShapeOfTheApproximation)
{
  auto fast = Activation::get_activation("Fasttanh");
  EXPECT_EQ(applied(*fast, {0.0f})[0], 0.0f);
  // Steps of 0.0625 are exact in binary, so each x and -x are exact negations of each other and
  // the loop reaches 5 exactly.
  for (float x = -5.0f; x <= 5.0f; x += 0.0625f)
  {
    const float y = applied(*fast, {x})[0];
    EXPECT_EQ(applied(*fast, {-x})[0], -y) << "odd symmetry at " << x;
    // Over [-5, 5] the approximation must stay within 5e-4 of std::tanh.
    EXPECT_NEAR(y, std::tanh(x), 5e-4f) << "x = " << x;
  }
  // For large |x| it tends to b / e (about 1.008), not to 1.
  EXPECT_NEAR(applied(*fast, {1e5f})[0], 0.821226656f / 0.814642727f, 1e-4f);
  EXPECT_NEAR(applied(*fast, {-1e5f})[0], -0.821226656f / 0.814642727f, 1e-4f);
}

TEST(PReLU, FlatFormCyclesSlopesMatrixFormUsesRows)
{
  auto prelu = Activation::get_activation(ActivationConfig::from_json({{"type", "PReLU"}, {"negative_slopes", {0.1, 0.3}}}));
  // On a flat array the slopes are cycled by index, so elements 0, 1 and 2 get 0.1, 0.3 and 0.1;
  // positive values pass through unchanged.
  const std::vector<float> flat = applied(*prelu, {-1.0f, -1.0f, -1.0f, 2.0f});
  EXPECT_FLOAT_EQ(flat[0], -0.1f);
  EXPECT_FLOAT_EQ(flat[1], -0.3f);
  EXPECT_FLOAT_EQ(flat[2], -0.1f);
  EXPECT_FLOAT_EQ(flat[3], 2.0f);

  // In matrix form each row takes one slope, row r using negative_slopes[r] whatever the column;
  // the positive 5 at (1, 2) is left alone.
  nam::Matrix m = nam::Matrix::Constant(2, 3, -1.0f);
  m(1, 2) = 5.0f;
  prelu->apply(m);
  for (int c = 0; c < 3; ++c)
    EXPECT_FLOAT_EQ(m(0, c), -0.1f);
  EXPECT_FLOAT_EQ(m(1, 0), -0.3f);
  EXPECT_FLOAT_EQ(m(1, 1), -0.3f);
  EXPECT_FLOAT_EQ(m(1, 2), 5.0f);

  // More rows than slopes repeats the slopes instead of reading past them.
  nam::Matrix tall = nam::Matrix::Constant(3, 1, -2.0f);
  prelu->apply(tall);
  // Row 2 wraps round to the first slope: -2 × 0.1 = -0.2.
  EXPECT_FLOAT_EQ(tall(2, 0), -0.2f);
}

TEST(ActivationMatrixForms, TouchOnlyTheGivenColumns)
{
  auto tanh = Activation::get_activation("Tanh");
  nam::Matrix m = nam::Matrix::Constant(3, 4, 0.5f);
  // apply works on blocks of a matrix; column 2 lies in neither block, so it must keep its 0.5
  // exactly.
  tanh->apply(m.leftCols(2));
  tanh->apply(m.block(0, 3, 3, 1));
  for (int r = 0; r < 3; ++r)
  {
    EXPECT_FLOAT_EQ(m(r, 0), std::tanh(0.5f));
    EXPECT_FLOAT_EQ(m(r, 1), std::tanh(0.5f));
    EXPECT_EQ(m(r, 2), 0.5f);
    EXPECT_FLOAT_EQ(m(r, 3), std::tanh(0.5f));
  }
}

TEST(ActivationConfig, ParsesNamesAndObjects)
{
  struct Case
  {
    json j;
    ActivationType type;
  };
  // Both spellings, LeakyHardtanh and LeakyHardTanh, parse to the same type, and the type key of
  // an object parses as a bare name does.
  const Case cases[] = {
    {"Tanh", ActivationType::Tanh},
    {"Hardtanh", ActivationType::Hardtanh},
    {"Fasttanh", ActivationType::Fasttanh},
    {"ReLU", ActivationType::ReLU},
    {"LeakyReLU", ActivationType::LeakyReLU},
    {"PReLU", ActivationType::PReLU},
    {"Sigmoid", ActivationType::Sigmoid},
    {"SiLU", ActivationType::SiLU},
    {"Hardswish", ActivationType::Hardswish},
    {"LeakyHardtanh", ActivationType::LeakyHardtanh},
    {"LeakyHardTanh", ActivationType::LeakyHardtanh},
    {"Softsign", ActivationType::Softsign},
    {{{"type", "Sigmoid"}, {"negative_slope", 3}}, ActivationType::Sigmoid},
  };
  for (const Case& c : cases)
  {
    const ActivationConfig config = ActivationConfig::from_json(c.j);
    EXPECT_EQ(config.type, c.type) << c.j.dump();
    // A bare name leaves negative_slope unset; defaults come only from the object form, as the
    // checks below show.
    if (c.j.is_string())
    {
      EXPECT_FALSE(config.negative_slope.has_value()) << c.j.dump();
    }
  }
  // A slope given for a type that takes none is dropped.
  EXPECT_FALSE(ActivationConfig::from_json({{"type", "Sigmoid"}, {"negative_slope", 3}}).negative_slope.has_value());

  const ActivationConfig leaky = ActivationConfig::from_json({{"type", "LeakyReLU"}});
  EXPECT_FLOAT_EQ(leaky.negative_slope.value_or(-1.0f), 0.01f);

  // Unspecified LeakyHardtanh fields get the defaults -1, 1 and 0.01; a field that is given
  // overrides only its own default.
  const ActivationConfig hard = ActivationConfig::from_json({{"type", "LeakyHardtanh"}, {"max_slope", 0.5}});
  EXPECT_FLOAT_EQ(hard.min_val.value_or(0.0f), -1.0f);
  EXPECT_FLOAT_EQ(hard.max_val.value_or(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(hard.min_slope.value_or(0.0f), 0.01f);
  EXPECT_FLOAT_EQ(hard.max_slope.value_or(0.0f), 0.5f);

  // When both keys are given, the single negative_slope wins and negative_slopes is dropped, so
  // every element uses 0.2.
  const ActivationConfig both =
    ActivationConfig::from_json({{"type", "PReLU"}, {"negative_slope", 0.2}, {"negative_slopes", {0.1, 0.3}}});
  EXPECT_FLOAT_EQ(both.negative_slope.value_or(0.0f), 0.2f);
  EXPECT_FALSE(both.negative_slopes.has_value());
  const std::vector<float> out = applied(*Activation::get_activation(both), {-1.0f, -1.0f});
  EXPECT_FLOAT_EQ(out[0], -0.2f);
  EXPECT_FLOAT_EQ(out[1], -0.2f);
}

TEST(ActivationConfig, RejectsBadDescriptions)
{
  // Returns the runtime_error message, or a marker when from_json returns normally, so a wrong
  // message and a missing throw both show in the comparison; any other exception escapes and fails
  // the test.
  const auto message = [](const json& j) -> std::string {
    try
    {
      ActivationConfig::from_json(j);
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    return "<no runtime_error>";
  };
  // Names are case sensitive, so lower-case tanh is unknown.
  EXPECT_EQ(message("tanh"), "Unknown activation type: tanh");
  EXPECT_EQ(message({{"type", "Swish"}}), "Unknown activation type: Swish");
  EXPECT_EQ(message(3), "Invalid activation config: expected string or object");
  EXPECT_EQ(message(nullptr), "Invalid activation config: expected string or object");
  EXPECT_EQ(message(json::array({"Tanh"})), "Invalid activation config: expected string or object");
  EXPECT_EQ(message({{"type", "PReLU"}, {"negative_slopes", json::array()}}), "PReLU negative_slopes must not be empty");
  // Faults in the JSON itself, such as a missing type key or a value of the wrong kind, come out
  // as nlohmann's own exceptions, not as runtime_error.
  EXPECT_THROW(ActivationConfig::from_json({{"negative_slope", 0.1}}), json::out_of_range);
  EXPECT_THROW(ActivationConfig::from_json({{"type", 4}}), json::type_error);
  EXPECT_THROW(ActivationConfig::from_json({{"type", "LeakyReLU"}, {"negative_slope", "steep"}}), json::type_error);
}

TEST(ActivationLookup, SingletonsAndFreshObjects)
{
  // A lookup by name returns a shared object, and a bare-name config resolves to that same one; an
  // object config for LeakyReLU builds a new object on every call that computes the same values.
  const auto singleton = Activation::get_activation("LeakyReLU");
  EXPECT_EQ(Activation::get_activation(ActivationConfig::from_json("LeakyReLU")), singleton);
  const auto fresh = Activation::get_activation(ActivationConfig::from_json({{"type", "LeakyReLU"}}));
  EXPECT_NE(fresh, singleton);
  EXPECT_EQ(applied(*fresh, {-2.0f}), applied(*singleton, {-2.0f}));
  EXPECT_NE(Activation::get_activation(ActivationConfig::from_json({{"type", "LeakyReLU"}})), fresh);

  // The name lookup knows only the LeakyHardtanh spelling, although from_json accepts both.
  EXPECT_EQ(Activation::get_activation("LeakyHardTanh"), nullptr);
  EXPECT_NE(Activation::get_activation("LeakyHardtanh"), nullptr);
  EXPECT_EQ(Activation::get_activation("Nonsense"), nullptr);
  // Parameterised types always build their own object.
  EXPECT_NE(Activation::get_activation(ActivationConfig::simple(ActivationType::LeakyHardtanh)),
            Activation::get_activation("LeakyHardtanh"));
  EXPECT_NE(Activation::get_activation(ActivationConfig::simple(ActivationType::PReLU)),
            Activation::get_activation("PReLU"));
  // An ActivationType outside the enumerators gives null rather than an exception.
  EXPECT_EQ(Activation::get_activation(ActivationConfig::simple(static_cast<ActivationType>(42))), nullptr);
  // For each type without parameters, a config lookup returns the very object the name lookup
  // does.
  for (const char* name : {"Tanh", "Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign"})
  {
    const ActivationConfig config = ActivationConfig::from_json(name);
    EXPECT_EQ(Activation::get_activation(config), Activation::get_activation(name)) << name;
  }
}

TEST(FastTanhSwitch, TanhLookupsFollowTheSwitch)
{
  const auto exact = Activation::get_activation("Tanh");
  const auto fast = Activation::get_activation("Fasttanh");
  // The two must be distinct objects, so the lookups below show which one the switch selects.
  ASSERT_NE(exact, fast);
  const ActivationConfig tanh = ActivationConfig::simple(ActivationType::Tanh);

  Activation::enable_fast_tanh();
  EXPECT_TRUE(Activation::using_fast_tanh);
  EXPECT_EQ(Activation::get_activation(tanh), fast);
  Activation::enable_fast_tanh(); // a second enable must not lose the exact tanh
  EXPECT_EQ(Activation::get_activation(tanh), fast);

  // Disabling twice must also be harmless; the test ends with the exact tanh back in place, which
  // the other tests expect.
  Activation::disable_fast_tanh();
  EXPECT_FALSE(Activation::using_fast_tanh);
  EXPECT_EQ(Activation::get_activation(tanh), exact);
  Activation::disable_fast_tanh();
  EXPECT_EQ(Activation::get_activation(tanh), exact);
}

TEST(LookupTables, InterpolateAndClamp)
{
  // Three points over [-1, 1] sample fn at -1, 0 and 1, giving 1, 2 and 3; lookup interpolates
  // linearly between neighbours and clamps outside the range.
  nam::activations::FastLUTActivation table(-1.0f, 1.0f, 3, [](float x) { return x * x * x + 2.0f; });
  EXPECT_FLOAT_EQ(table.lookup(5.0f), 3.0f);   // clamped to fn(1)
  EXPECT_FLOAT_EQ(table.lookup(1.0f), 3.0f);
  EXPECT_FLOAT_EQ(table.lookup(-7.0f), 1.0f);  // clamped to fn(-1)
  EXPECT_FLOAT_EQ(table.lookup(0.0f), 2.0f);
  EXPECT_FLOAT_EQ(table.lookup(0.5f), 2.5f);   // halfway between fn(0) and fn(1)
  // -0.25 is a quarter of the way from 0 toward -1: 2 - 0.25 · (2 - 1) = 1.75.
  EXPECT_FLOAT_EQ(table.lookup(-0.25f), 1.75f);
  std::vector<float> values{5.0f, 0.5f};
  table.apply(values.data(), 2);
  EXPECT_FLOAT_EQ(values[0], 3.0f);
  EXPECT_FLOAT_EQ(values[1], 2.5f);

  // Fewer than two points cannot span the range, so they are refused.
  EXPECT_THROW(nam::activations::FastLUTActivation(-1.0f, 1.0f, 1, [](float x) { return x; }), std::runtime_error);
  EXPECT_THROW(nam::activations::FastLUTActivation(-1.0f, 1.0f, 0, [](float x) { return x; }), std::runtime_error);
}

TEST(LookupTables, ReplaceAndRestoreTheMapEntries)
{
  for (const char* name : {"Tanh", "Sigmoid", "SiLU"})
  {
    SCOPED_TRACE(name);
    const auto original = Activation::get_activation(name);
    Activation::disable_lut(name); // nothing enabled: nothing to restore
    EXPECT_EQ(Activation::get_activation(name), original);

    // enable_lut replaces the name's map entry with a 3-point table over [-1, 1], so an input of 5
    // clamps to the original's value at 1.
    Activation::enable_lut(name, -1.0f, 1.0f, 3);
    const auto table = Activation::get_activation(name);
    EXPECT_NE(table, original);
    const float expected_at_one = applied(*original, {1.0f})[0];
    EXPECT_FLOAT_EQ(applied(*table, {5.0f})[0], expected_at_one);

    // disable_lut puts back the very object that was there before the table.
    Activation::disable_lut(name);
    EXPECT_EQ(Activation::get_activation(name), original);
  }
  const auto message = [](const std::function<void()>& f) -> std::string {
    try
    {
      f();
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    return "<no runtime_error>";
  };
  // Only Tanh, Sigmoid and SiLU can be tabled, and the disable check is case sensitive, as the
  // lookups are.
  EXPECT_EQ(message([] { Activation::enable_lut("ReLU", -1.0f, 1.0f, 16); }),
            "Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");
  EXPECT_EQ(message([] { Activation::disable_lut("tanh"); }),
            "Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
}

} // namespace
