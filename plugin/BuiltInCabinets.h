#pragma once

#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "CabinetResponse.h"

// The board's built-in cabinets (resources/cabinets), made ready to play at the host rate.
// Prepared on the message thread while nothing plays; the audio thread only reads them.
class BuiltInCabinets
{
public:
  // The cabinets' names, in the order of the cabinet choice.
  static juce::StringArray names();
  // Reads and resamples every cabinet for this rate (kept when the rate is unchanged).
  void prepare(double sampleRate);
  // Null for an index out of range (or before the first preparation).
  CabinetResponse* get(int index) const noexcept;

  // The rate the embedded files are written at.
  static constexpr double fileRate = 48000.0;

private:
  std::vector<std::unique_ptr<CabinetResponse>> responses;
  double preparedRate = 0.0;
};
