#pragma once

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The layout most published model files use: two layer arrays with Tanh, kernel size 3,
// dilations 1, 2, 4, ..., 512 in each; array 1 rechannels the input to c1 channels and sums
// its head into c2 channels (no bias), array 2 takes c1 -> c2 channels and ends in one head
// channel with a bias; head scale 0.02. Seeded random weights stand in for trained ones.
struct PublicLayout
{
  int c1;
  int c2;

  static std::vector<int> dilations() { return {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}; }

  // Every weight of the layout, biases and the head scale included.
  long weight_count() const
  {
    const long layers = static_cast<long>(dilations().size());
    const long first = c1 + layers * (3L * c1 * c1 + c1 + c1 + c1 * c1 + c1) + long{c1} * c2;
    const long second = long{c1} * c2 + layers * (3L * c2 * c2 + c2 + c2 + c2 * c2 + c2) + c2 + 1;
    return first + second + 1;
  }

  // Convolution weights (not biases): each is one multiply-add per sample.
  double multiply_adds_per_sample() const
  {
    const double layers = static_cast<double>(dilations().size());
    const double first = c1 + layers * (3.0 * c1 * c1 + c1 + c1 * c1) + c1 * c2;
    const double second = c1 * c2 + layers * (3.0 * c2 * c2 + c2 + c2 * c2) + c2;
    return first + second;
  }

  nlohmann::json array(const int input_size, const int channels, const int head_size, const bool head_bias) const
  {
    return {{"input_size", input_size},
            {"condition_size", 1},
            {"channels", channels},
            {"head_size", head_size},
            {"kernel_size", 3},
            {"dilations", dilations()},
            {"activation", "Tanh"},
            {"gated", false},
            {"head_bias", head_bias}};
  }

  nlohmann::json document(const unsigned seed = 1) const
  {
    std::mt19937 rng(seed);
    std::normal_distribution<float> weight(0.0f, 0.2f);
    std::vector<float> weights(static_cast<std::size_t>(weight_count()));
    for (float& w : weights)
      w = weight(rng);
    weights.back() = 0.02f; // head scale
    const nlohmann::json layers = nlohmann::json::array({array(1, c1, c2, false), array(c1, c2, 1, true)});
    return {{"architecture", "WaveNet"},
            {"config", {{"layers", layers}, {"head_scale", 0.02}}},
            {"metadata", nlohmann::json::object()},
            {"sample_rate", 48000},
            {"version", "0.5.4"},
            {"weights", weights}};
  }
};
