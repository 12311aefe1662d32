/*
 * Keeps the preset the board came from and tells whether the board still matches it. Each public
 * method takes the lock; differs() relies on the caller holding it. Boards match when every
 * normalised parameter is within kSameValue and the two model elements and the cabinet element are
 * equivalent XML.
 */
#include "CurrentPreset.h"

#include <cmath>

namespace
{
// Normalised values this close are one setting (a value stored as text and read back).
constexpr float kSameValue = 1.0e-6f;

bool sameElement(const std::shared_ptr<const juce::XmlElement>& a, const std::shared_ptr<const juce::XmlElement>& b)
{
  // The same pointer, both null included, matches without comparing XML; null against non-null
  // never matches.
  if (a == b)
    return true;
  // The false argument makes attribute order count as well.
  return a != nullptr && b != nullptr && a->isEquivalentTo(b.get(), false);
}
} // namespace

bool sameBoard(const BoardSnapshot& a, const BoardSnapshot& b)
{
  if (a.parameters.size() != b.parameters.size())
    return false;
  for (std::size_t i = 0; i < a.parameters.size(); ++i)
    if (!(std::abs(a.parameters[i] - b.parameters[i]) <= kSameValue))
      return false;
  return sameElement(a.models[0], b.models[0]) && sameElement(a.models[1], b.models[1])
         && sameElement(a.cabinet, b.cabinet);
}

void CurrentPreset::set(const juce::String& name, const bool isFactoryPreset, std::optional<BoardSnapshot> board)
{
  const juce::ScopedLock scoped(lock);
  presetName = name;
  factory = isFactoryPreset;
  reference = std::move(board);
}

void CurrentPreset::rename(const juce::String& name)
{
  const juce::ScopedLock scoped(lock);
  presetName = name;
}

juce::String CurrentPreset::name() const
{
  const juce::ScopedLock scoped(lock);
  return presetName;
}

bool CurrentPreset::isFactory() const
{
  const juce::ScopedLock scoped(lock);
  return factory;
}

bool CurrentPreset::isModified(const BoardSnapshot& board) const
{
  const juce::ScopedLock scoped(lock);
  return differs(board);
}

bool CurrentPreset::differs(const BoardSnapshot& board) const
{
  // A preset without a reference counts as modified whatever the board holds.
  return !reference || !sameBoard(*reference, board);
}

std::optional<board_state::PresetMark> CurrentPreset::mark(const BoardSnapshot& board) const
{
  const juce::ScopedLock scoped(lock);
  // The default board has no name, so a session saves no mark for it.
  if (presetName.isEmpty())
    return std::nullopt;
  return board_state::PresetMark{presetName, factory, differs(board)};
}
