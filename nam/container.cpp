#include "container.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace nam::container
{
namespace
{
std::string format_rate(const double rate)
{
  std::ostringstream stream;
  stream << rate;
  return stream.str();
}
} // namespace

ContainerModel::ContainerModel(std::vector<Submodel> submodels, const double expected_sample_rate)
: DSP(1, 1, expected_sample_rate)
, _submodels(std::move(submodels))
, _active_index(0)
{
  if (_submodels.empty())
    throw std::runtime_error("ContainerModel: no submodels provided");
  for (std::size_t i = 1; i < _submodels.size(); ++i)
    if (!(_submodels[i - 1].max_value < _submodels[i].max_value))
      throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
  if (_submodels.back().max_value < 1.0)
    throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
  if (expected_sample_rate != -1.0)
    for (const Submodel& submodel : _submodels)
    {
      const double rate = submodel.model ? submodel.model->GetExpectedSampleRate() : -1.0;
      if (rate != -1.0 && rate != expected_sample_rate)
        throw std::runtime_error("ContainerModel: submodel sample rate mismatch (expected "
                                 + format_rate(expected_sample_rate) + ", got " + format_rate(rate) + ")");
    }
  // The container hands each variant one input and one output pointer.
  for (const Submodel& submodel : _submodels)
    if (!submodel.model || submodel.model->NumInputChannels() != 1 || submodel.model->NumOutputChannels() != 1)
      throw std::runtime_error("ContainerModel: every submodel must have 1 input and 1 output channel");
  _active_index.store(_submodels.size() - 1);
}

std::size_t ContainerModel::_get_index_for_slimmable_size(const double size) const
{
  for (std::size_t i = 0; i < _submodels.size(); ++i)
    if (_submodels[i].max_value > size)
      return i;
  return _submodels.size() - 1;
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
  std::vector<double> breakpoints;
  for (std::size_t i = 0; i + 1 < _submodels.size(); ++i)
    breakpoints.push_back(_submodels[i].max_value);
  return breakpoints;
}

void ContainerModel::SetSlimmableSize(const double size)
{
  const std::size_t index = _get_index_for_slimmable_size(size);
  if (index == _active_index.load())
    return;
  const std::lock_guard<std::mutex> lock(_mutex);
  if (index == _active_index.load())
    return;
  // The variant may still be in a process call that read the index before an earlier switch
  // away from it; it returns within one block.
  while (_processing_index.load() == index)
    std::this_thread::yield();
  const double rate = _have_external_sample_rate ? _external_sample_rate : _expected_sample_rate;
  _submodels[index].model->Reset(rate, _max_buffer_size);
  _active_index.store(index);
}

void ContainerModel::process(double** input, double** output, const int num_frames)
{
  // Announce the variant before using it, then confirm it is still the active one: a switch
  // that lands in between is picked up here instead of being raced.
  std::uint64_t index = _active_index.load();
  for (;;)
  {
    _processing_index.store(index);
    const std::uint64_t confirmed = _active_index.load();
    if (confirmed == index)
      break;
    index = confirmed;
  }
  _submodels[index].model->process(input, output, num_frames);
  _processing_index.store(kNotProcessing, std::memory_order_release);
}

void ContainerModel::prewarm()
{
  // Like any model pre-warmed before it was sized, take the default block size first; the
  // variants activated later are reset with it.
  if (_max_buffer_size == 0)
    SetMaxBufferSize(kPrewarmBlockWhenUnsized);
  _submodels[_active_index.load()].model->prewarm();
}

int ContainerModel::GetPrewarmSamples()
{
  return _submodels[_active_index.load()].model->GetPrewarmSamples();
}

void ContainerModel::Reset(const double sample_rate, const int max_buffer_size)
{
  const std::lock_guard<std::mutex> lock(_mutex);
  _external_sample_rate = sample_rate;
  _have_external_sample_rate = true;
  // The base only records the size; the active variant is sized by its own Reset.
  DSP::SetMaxBufferSize(max_buffer_size);
  _submodels[_active_index.load()].model->Reset(sample_rate, max_buffer_size);
}

void ContainerModel::SetMaxBufferSize(const int max_buffer_size)
{
  // Forwarded so that a container sized only through this call can be processed at that size.
  const std::lock_guard<std::mutex> lock(_mutex);
  DSP::SetMaxBufferSize(max_buffer_size);
  _submodels[_active_index.load()].model->SetMaxBufferSize(max_buffer_size);
}

void ContainerModel::SetPrewarmOnReset(const bool prewarm_on_reset)
{
  const std::lock_guard<std::mutex> lock(_mutex);
  DSP::SetPrewarmOnReset(prewarm_on_reset);
  for (Submodel& submodel : _submodels)
    submodel.model->SetPrewarmOnReset(prewarm_on_reset);
}

} // namespace nam::container
