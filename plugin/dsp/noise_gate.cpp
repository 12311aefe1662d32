#include "noise_gate.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>

namespace dsp::noise_gate
{

namespace
{
// Halving the remaining distance to 0 dB never lands on 0 in floating point (it stalls at
// the smallest normal or denormal value), so an opening step that ends this close counts as
// open. A reduction of 1e-7 dB leaves a gain of 1 − 2.3e-8, under half a float ulp, so the
// snap cannot change a sample once the chain narrows to float; from the end of the
// rate-limited swing (under 2 dB at the board's timing) it is about 25 halvings away.
constexpr double kOpenSnapDb = 1e-7;

constexpr double kMinLevel = 1e-12; // -120 dB: the detector's floor
constexpr double kMaxLevel = 1000.0;
constexpr double kFloorDb = -120.0;

// output[f] = gain of reduction[f] × input[f]; output may be input.
void applyReduction(const double* reduction, const double* input, double* output, const size_t numFrames) noexcept
{
  // The reduction stays put for long stretches (0 dB while open, the floor while closed),
  // so the power is taken only when it changes; the result is the same to the bit.
  double lastReduction = 0.0;
  double lastGain = 1.0; // _DBToLevel(0)
  for (size_t f = 0; f < numFrames; ++f)
  {
    if (reduction[f] != lastReduction)
    {
      lastReduction = reduction[f];
      lastGain = _DBToLevel(lastReduction);
    }
    output[f] = lastGain * input[f];
  }
}

void copyReductions(const std::vector<std::vector<double>>& from, std::vector<std::vector<double>>& to)
{
  // Element-wise so that reserved capacity is reused.
  to.resize(from.size());
  for (size_t c = 0; c < from.size(); ++c)
    to[c].assign(from[c].begin(), from[c].end());
}
} // namespace

double _LevelToDB(const double x)
{
  return 10.0 * std::log10(x);
}

double _DBToLevel(const double x)
{
  return std::pow(10.0, x / 10.0);
}

// ---------------------------------------------------------------------------------------
// Trigger

Trigger::~Trigger() = default;

double Trigger::_GetFullReductionDb() const
{
  if (settings.thresholdDb <= kFloorDb)
    return 0.0;
  const double depth = kFloorDb - settings.thresholdDb;
  return -settings.ratio * depth * depth;
}

void Trigger::_PrepareBuffers(const size_t numChannels, const size_t numFrames)
{
  const size_t oldChannels = outputs.size();
  const size_t oldFrames = oldChannels == 0 ? 0 : outputs[0].size();
  DSP::_PrepareBuffers(numChannels, numFrames);

  // The channel count that matters is that of the per-channel state: Reserve may already
  // have sized the buffers for a count this trigger has not processed yet.
  const bool channelsChanged = numChannels != state.size();
  if (!channelsChanged && numChannels == oldChannels && numFrames == oldFrames)
    return;

  if (channelsChanged)
    _RestartChannels(numChannels);
  const double fullReduction = _GetFullReductionDb();
  gainReductionDb.resize(numChannels);
  for (auto& channel : gainReductionDb)
    channel.assign(numFrames, fullReduction);
}

void Trigger::_RestartChannels(const size_t numChannels)
{
  // A different channel layout restarts every channel fully closed.
  const double fullReduction = _GetFullReductionDb();
  state.resize(numChannels);
  level.resize(numChannels);
  heldTime.resize(numChannels);
  lastGainReductionDb.resize(numChannels);
  for (size_t c = 0; c < numChannels; ++c)
  {
    state[c] = State::Tracking;
    level[c] = kMinLevel;
    heldTime[c] = 0.0;
    lastGainReductionDb[c] = fullReduction;
  }
}

double** Trigger::Process(double** inputs, const size_t numChannels, const size_t numFrames)
{
  _PrepareBuffers(numChannels, numFrames);
  _Detect(inputs, numChannels, numFrames);

  for (Gain* listener : listeners)
    copyReductions(gainReductionDb, listener->gainReductionDb);

  for (size_t c = 0; c < numChannels; ++c)
    std::copy(inputs[c], inputs[c] + numFrames, outputs[c].begin());

  return _GetPointers();
}

bool Trigger::FitsReserved(const size_t numChannels, const size_t numFrames) const noexcept
{
  if (numChannels > gainReductionDb.size() || (numChannels != state.size() && numChannels > state.capacity()))
    return false;
  for (size_t c = 0; c < numChannels; ++c)
    if (gainReductionDb[c].size() < numFrames)
      return false;
  for (const Gain* listener : listeners)
    if (!listener->FitsReserved(numChannels, numFrames))
      return false;
  return true;
}

void Trigger::ProcessReserved(const double* const* inputs, const size_t numChannels, const size_t numFrames) noexcept
{
  assert(FitsReserved(numChannels, numFrames));
  if (numChannels != state.size())
    _RestartChannels(numChannels); // within the reserved capacity: no allocation
  _Detect(inputs, numChannels, numFrames);
  for (Gain* listener : listeners)
    listener->_TakeReductions(gainReductionDb, numChannels, numFrames);
}

void Trigger::_Detect(const double* const* inputs, const size_t numChannels, const size_t numFrames) noexcept
{
  const double alpha = std::pow(2.0, -1.0 / (settings.levelTime * sampleRate));
  const double beta = 1.0 - alpha;
  const double threshold = settings.thresholdDb;
  const double ratio = settings.ratio;
  const double fullReduction = _GetFullReductionDb();
  const double openStep = (-fullReduction) / settings.openSeconds / sampleRate;
  const double closeStep = fullReduction / settings.closeSeconds / sampleRate;
  const double secondsPerFrame = 1.0 / sampleRate;
  // Levels clearly above the threshold need no logarithm: the margin is far wider than
  // the logarithm's rounding, so every decision stays the same to the bit.
  const double clearlyAboveLevel = _DBToLevel(threshold) * (1.0 + 1e-9);

  for (size_t c = 0; c < numChannels; ++c)
  {
    const double* input = inputs[c];
    double* reduction = gainReductionDb[c].data();
    double channelLevel = level[c];
    double value = lastGainReductionDb[c];
    State channelState = state[c];
    double held = heldTime[c];

    for (size_t f = 0; f < numFrames; ++f)
    {
      const double x = input[f];
      channelLevel = std::clamp(alpha * channelLevel + beta * (x * x), kMinLevel, kMaxLevel);
      const double levelDb = channelLevel > clearlyAboveLevel ? threshold : _LevelToDB(channelLevel);

      if (channelState == State::Holding)
      {
        value = 0.0;
        if (levelDb < threshold)
        {
          held += secondsPerFrame;
          if (held >= settings.holdSeconds)
            channelState = State::Tracking;
        }
        else
        {
          held = 0.0;
        }
      }
      else
      {
        const double below = levelDb - threshold;
        const double target = levelDb < threshold ? -ratio * below * below : 0.0;
        const double half = (target - value) * 0.5;
        if (target > value)
        {
          value += std::min(std::max(half, 0.0), openStep);
          if (value >= -kOpenSnapDb)
          {
            value = 0.0;
            channelState = State::Holding;
            held = 0.0;
          }
        }
        else if (target < value)
        {
          value += std::clamp(half, closeStep, 0.0);
          if (value < fullReduction)
            value = fullReduction;
        }
      }
      reduction[f] = value;
    }

    level[c] = channelLevel;
    lastGainReductionDb[c] = value;
    state[c] = channelState;
    heldTime[c] = held;
  }
}

void Trigger::Reserve(const size_t numChannels, const size_t maxFrames)
{
  _ReserveOutputs(numChannels, maxFrames);
  // Same shape as `outputs`: _PrepareBuffers only refills the reductions when a count of
  // `outputs` changes, and the detector writes every frame it processes anyway.
  gainReductionDb.resize(numChannels);
  for (auto& channel : gainReductionDb)
  {
    channel.reserve(maxFrames);
    channel.resize(maxFrames, _GetFullReductionDb());
  }
  state.reserve(numChannels);
  level.reserve(numChannels);
  heldTime.reserve(numChannels);
  lastGainReductionDb.reserve(numChannels);
  for (Gain* listener : listeners)
    listener->Reserve(numChannels, maxFrames);
}

// ---------------------------------------------------------------------------------------
// Gain

Gain::~Gain() = default;

double** Gain::Process(double** inputs, const size_t numChannels, const size_t numFrames)
{
  _PrepareBuffers(numChannels, numFrames);

  if (numChannels != gainReductionDb.size())
    throw std::runtime_error("Gain module expected to operate on " + std::to_string(gainReductionDb.size())
                             + "channels, but " + std::to_string(numChannels) + " were provided.");
  if (gainReductionDb.empty())
  {
    if (numFrames > 0)
      throw std::runtime_error("No channels expected by gain module, yet " + std::to_string(numFrames)
                               + " were provided?");
    return mOutputPointers;
  }
  if (numFrames != gainReductionDb[0].size())
    throw std::runtime_error("Gain module expected to operate on " + std::to_string(gainReductionDb[0].size())
                             + "frames, but " + std::to_string(numFrames) + " were provided.");

  for (size_t c = 0; c < numChannels; ++c)
    applyReduction(gainReductionDb[c].data(), inputs[c], outputs[c].data(), numFrames);
  return _GetPointers();
}

void Gain::Reserve(const size_t numChannels, const size_t maxFrames)
{
  _ReserveOutputs(numChannels, maxFrames);
  gainReductionDb.resize(numChannels);
  for (auto& channel : gainReductionDb)
  {
    channel.reserve(maxFrames);
    channel.resize(maxFrames);
  }
}

bool Gain::FitsReserved(const size_t numChannels, const size_t numFrames) const noexcept
{
  if (numChannels > gainReductionDb.size())
    return false;
  for (size_t c = 0; c < numChannels; ++c)
    if (gainReductionDb[c].size() < numFrames)
      return false;
  return true;
}

void Gain::_TakeReductions(const std::vector<std::vector<double>>& from, const size_t numChannels,
                           const size_t numFrames) noexcept
{
  for (size_t c = 0; c < numChannels; ++c)
    std::copy_n(from[c].begin(), numFrames, gainReductionDb[c].begin());
}

void Gain::ApplyReserved(double* const* channels, const size_t numChannels, const size_t numFrames) const noexcept
{
  assert(FitsReserved(numChannels, numFrames));
  for (size_t c = 0; c < numChannels; ++c)
    applyReduction(gainReductionDb[c].data(), channels[c], channels[c], numFrames);
}

// ---------------------------------------------------------------------------------------
// The board's gate

GateSettings BoardGateSettings(const double thresholdDb)
{
  GateSettings settings;
  settings.levelTime = 0.01;
  settings.thresholdDb = thresholdDb;
  settings.ratio = 0.1;
  settings.openSeconds = 0.005;
  settings.holdSeconds = 0.01;
  settings.closeSeconds = 0.05;
  return settings;
}

void PrepareBoardGate(Trigger& trigger, const double sampleRate, const int numChannels, const size_t maxFrames)
{
  trigger.SetSampleRate(sampleRate);
  trigger.Reserve(numChannels > 0 ? static_cast<size_t>(numChannels) : 0, maxFrames);
}

void UpdateBoardGate(Trigger& trigger, Gain& gain, double** channels, const double sampleRate, const double thresholdDb,
                     const int numChannels, const int numSamples)
{
  const size_t channelCount = numChannels > 0 ? static_cast<size_t>(numChannels) : 0;
  const size_t frameCount = numSamples > 0 ? static_cast<size_t>(numSamples) : 0;

  trigger.SetSettings(BoardGateSettings(thresholdDb));
  trigger.SetSampleRate(sampleRate);
  if (trigger.FitsReserved(channelCount, frameCount)) // the gain is one of its listeners
  {
    trigger.ProcessReserved(channels, channelCount, frameCount);
    gain.ApplyReserved(channels, channelCount, frameCount);
    return;
  }
  trigger.Process(channels, channelCount, frameCount);
  double** out = gain.Process(channels, channelCount, frameCount);
  if (frameCount == 0)
    return;
  for (size_t c = 0; c < channelCount; ++c)
    std::copy(out[c], out[c] + frameCount, channels[c]);
}

} // namespace dsp::noise_gate
