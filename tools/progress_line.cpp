#include "progress_line.h"

#include <iostream>
#include <utility>

#include <unistd.h>

namespace hollowgrit::tools
{

ProgressLine::ProgressLine(std::string label) : label_(std::move(label)), terminal_(::isatty(STDERR_FILENO) != 0) {}

ProgressLine::~ProgressLine()
{
  erase();
}

void ProgressLine::show(const int percent)
{
  if (!terminal_ || (shown_percent_ >= 0 && percent / 10 == shown_percent_ / 10))
    return;
  std::cerr << "\r" << label_ << " " << percent << "%" << std::flush;
  shown_percent_ = percent;
}

void ProgressLine::erase()
{
  if (shown_percent_ < 0)
    return;
  // Blanks over the longest text shown ("LABEL 100%"), then back to the line's start.
  std::cerr << "\r" << std::string(label_.size() + 5, ' ') << "\r" << std::flush;
  shown_percent_ = -1;
}

} // namespace hollowgrit::tools
