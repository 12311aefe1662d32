#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include "BoardState.h"

// What makes up the board, to compare: every parameter's normalised value in the
// processor's order, and the session forms of the models the pedals are asked to play and
// of the cabinet's IR (null where a profile or a built-in cabinet plays).
struct BoardSnapshot
{
  std::vector<float> parameters;
  std::array<std::shared_ptr<const juce::XmlElement>, 2> models;
  std::shared_ptr<const juce::XmlElement> cabinet;
};

// The preset the board came from (none: the default board) and the board as that preset
// left it, so the board can tell whether it was changed since. Any thread; not the audio one.
class CurrentPreset
{
public:
  // `reference` is the board as the preset left it; none when that is unknown (a session
  // saved after the board was changed), and the board then counts as changed.
  void set(const juce::String& name, bool factory, std::optional<BoardSnapshot> reference);
  void rename(const juce::String& name);

  juce::String name() const;
  bool isFactory() const;
  bool isModified(const BoardSnapshot& board) const;
  // What a session keeps: nothing for the default board, so such a session reads as one
  // from before presets did.
  std::optional<board_state::PresetMark> mark(const BoardSnapshot& board) const;

private:
  // Under the lock.
  bool differs(const BoardSnapshot& board) const;

  mutable juce::CriticalSection lock;
  juce::String presetName;
  bool factory = false;
  std::optional<BoardSnapshot> reference;
};

// Parameters within a rounding of each other, and the same models and IR.
bool sameBoard(const BoardSnapshot& a, const BoardSnapshot& b);
