/*
 * Builds a JSON document for a one-array WaveNet with 23 layers of 3 channels, filled with
 * normally distributed weights drawn from a seeded generator, so benchmarks can load a model of
 * this shape without a trained file. The same seed always gives the same weights.
 */
#pragma once

#include <random>

#include <nlohmann/json.hpp>

// The layout every embedded profile uses (one layer array, 3 channels, 23 layers,
// 1871 weights), with seeded random weights in place of trained ones.
inline nlohmann::json embedded_profile_document(const unsigned seed = 1)
{
  using nlohmann::json;
  // There are 23 dilations: two runs of seven, then 1 and 13, then a third run of seven. The
  // kernel_sizes, activation, gating_mode and secondary_activation lists are each sized 23 to
  // match.
  const std::vector<int> dilations{1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239,
                                   1, 13, 1, 3, 7, 17, 41, 101, 239};
  std::vector<int> kernel_sizes(23, 6);
  // Only layers 14 and 15, those with dilations 1 and 13, use kernel size 15; the rest use 6.
  kernel_sizes[14] = kernel_sizes[15] = 15;
  const json film = {{"active", false}, {"groups", 1}, {"shift", true}};
  json layer = {{"input_size", 1},
                {"condition_size", 1},
                {"channels", 3},
                {"bottleneck", 3},
                {"dilations", dilations},
                {"kernel_sizes", kernel_sizes},
                {"activation", json::array()},
                {"gating_mode", std::vector<std::string>(23, "none")},
                {"secondary_activation", std::vector<json>(23, nullptr)},
                {"groups_input", 1},
                {"groups_input_mixin", 1},
                {"layer1x1", {{"active", true}, {"groups", 1}}},
                {"head1x1", {{"active", false}, {"groups", 1}, {"out_channels", 1}}},
                {"head", {{"bias", true}, {"kernel_size", 16}, {"out_channels", 1}}},
                {"slimmable", nullptr}};
  for (int i = 0; i < 23; ++i)
    layer["activation"].push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
  // All eight FiLM slots share the same inactive setting.
  for (const char* name : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                           "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
    layer[name] = film;

  std::mt19937 rng(seed);
  std::normal_distribution<float> weight(0.0f, 0.3f);
  // The count is fixed here, not derived from the layout, so a change to dilations, kernel sizes
  // or channels needs it updated by hand.
  std::vector<float> weights(1871);
  for (float& w : weights)
    w = weight(rng);
  weights.back() = 0.02f; // head scale
  // The config's head_scale repeats the 0.02 written into the last weight.
  return {{"architecture", "WaveNet"},
          {"config", {{"layers", json::array({layer})}, {"head_scale", 0.02}, {"head", nullptr}}},
          {"metadata", json::object()},
          {"sample_rate", 48000},
          {"version", "0.7.0"},
          {"weights", weights}};
}
