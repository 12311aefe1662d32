#pragma once

#include <vector>

namespace nam
{

// A model that can switch at run time between narrower and wider variants of itself.
// Used as a second base beside DSP.
class SlimmableModel
{
public:
  virtual ~SlimmableModel() = default;
  // size on a 0..1 scale; the breakpoints are the sizes at which the variant changes.
  virtual void SetSlimmableSize(double size) = 0;
  virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};

} // namespace nam
