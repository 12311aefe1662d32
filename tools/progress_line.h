#pragma once

#include <string>

namespace hollowgrit::tools
{

// "LABEL N%" on standard error while a long job runs, rewritten in place. It is shown only
// on a terminal, so a captured standard error holds messages only, and it is erased when the
// job is done or abandoned, so that whatever follows, an error included, is a line of its own.
class ProgressLine
{
public:
  explicit ProgressLine(std::string label);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redrawn when the tens digit changes.
  void show(int percent);
  void erase();

private:
  std::string label_;
  bool terminal_;
  int shown_percent_ = -1;
};

} // namespace hollowgrit::tools
