// A pedal slot on its own, without a processor or a loader: which choice wins, what a
// refused model leaves the pedal playing, and what a session saves.

#include <memory>

#include <gtest/gtest.h>

#include "PedalSlot.h"

namespace
{
UserModel model(const char* name, const char* document = "{}")
{
  UserModel m;
  m.document = document;
  m.name = name;
  m.path = juce::String("/models/") + name + ".nam";
  return m;
}

std::shared_ptr<const UserModel> shared(const char* name)
{
  return std::make_shared<const UserModel>(model(name));
}
} // namespace

TEST(PedalSlot, OnlyTheLatestChoiceIsStillChosen)
{
  PedalSlot slot;
  slot.requestedProfile = 4;
  const unsigned int profile = slot.choose(false);
  EXPECT_TRUE(slot.stillChosen(profile, 4));
  EXPECT_FALSE(slot.stillChosen(profile, 5)) << "a build of another profile than the one asked for";

  const unsigned int user = slot.wantUserModel(model("FUZZ"));
  EXPECT_TRUE(slot.wantsUserModel());
  EXPECT_FALSE(slot.stillChosen(profile, 4)) << "a user model chosen after the profile wins";
  EXPECT_TRUE(slot.stillChosen(user, -1));

  slot.requestedProfile = 7;
  const unsigned int again = slot.choose(false);
  EXPECT_FALSE(slot.stillChosen(user, -1)) << "a profile chosen after the user model wins";
  EXPECT_TRUE(slot.stillChosen(again, 7));
  EXPECT_GT(PedalSlot::Choice::serialOf(again), PedalSlot::Choice::serialOf(user));
}

TEST(PedalSlot, ARefusedModelLeavesThePedalPlayingWhatItPlayed)
{
  struct Case
  {
    const char* what;
    bool userModelPlaying;
    bool expectUserModelWanted;
  };
  for (const auto& c : {Case{"nothing of the user's plays: back to the profile", false, false},
                        Case{"a user model plays: it stays", true, true}})
  {
    SCOPED_TRACE(c.what);
    PedalSlot slot;
    if (c.userModelPlaying)
    {
      const unsigned int first = slot.wantUserModel(model("GOOD"));
      const auto good = slot.wantedUserModel();
      slot.userModelInstalled(good, good, first, 1, 0.1f);
    }
    const unsigned int request = slot.wantUserModel(model("BROKEN"));
    slot.refuseUserModel(request, *slot.wantedUserModel(), "not a model");

    EXPECT_EQ(slot.error(), "BROKEN.nam: not a model");
    EXPECT_EQ(slot.wantsUserModel(), c.expectUserModelWanted);
    EXPECT_EQ(slot.playingName(), c.userModelPlaying ? "GOOD" : "");
    // With a model playing there is nothing left to build; without one the profile is to load.
    EXPECT_EQ(slot.settled(), c.userModelPlaying);
  }
}

TEST(PedalSlot, ARefusalOfAnOlderChoiceChangesNothing)
{
  PedalSlot slot;
  const unsigned int older = slot.wantUserModel(model("OLD"));
  const auto old = slot.wantedUserModel();
  slot.wantUserModel(model("NEW"));
  const unsigned int current = slot.currentRequest();

  slot.refuseUserModel(older, *old, "too slow");

  EXPECT_EQ(slot.currentRequest(), current);
  EXPECT_EQ(slot.error(), "");
  EXPECT_EQ(slot.wantedUserModel()->name, "NEW");
}

TEST(PedalSlot, ASessionsModelIsSavedUntilTheUserChoosesOtherwise)
{
  PedalSlot slot;
  UserModel session = model("SESSION");
  session.savedForm = std::make_shared<const juce::XmlElement>("USERMODEL");
  slot.restoreUserModel(session);
  EXPECT_EQ(slot.modelToSave(false)->name, "SESSION") << "before the board plays, the chosen model";

  // The model cannot play here: the profile plays, and the session keeps the model.
  const unsigned int request = slot.currentRequest();
  slot.refuseUserModel(request, *slot.wantedUserModel(), "unknown architecture");
  ASSERT_NE(slot.modelToSave(true), nullptr);
  EXPECT_EQ(slot.modelToSave(true)->name, "SESSION");

  // A profile that installs for a choice made before the restore keeps it too...
  slot.profileInstalled(3, false, request);
  ASSERT_NE(slot.modelToSave(true), nullptr);
  // ...but the user choosing a profile afterwards is their word to drop it.
  const unsigned int chosen = slot.wantProfile();
  slot.profileInstalled(3, false, chosen);
  EXPECT_EQ(slot.modelToSave(true), nullptr);
}

TEST(PedalSlot, EveryEntryHoldingAModelFollowsItsReplacement)
{
  PedalSlot slot;
  const unsigned int request = slot.wantUserModel(model("A"));
  const auto asked = slot.wantedUserModel();
  slot.userModelInstalled(asked, asked, request, 1, 0.0f);
  const auto stored = shared("A-STORED");

  slot.replaceUserModel(asked, stored);

  EXPECT_EQ(slot.wantedUserModel(), stored);
  EXPECT_EQ(slot.playingName(), "A-STORED");
  EXPECT_EQ(slot.modelToSave(true), stored);
}
