/*
 * Tracks what one pedal should play and what it does play. choose bumps the request counter
 * without a lock, so any thread can make a choice. The user-model pointers and the error line sit
 * under userModelLock. The message thread asks through wantUserModel, wantProfile and the restore
 * calls. The loader reads the request and wantedUserModel, then reports back through
 * servesWithoutBuild, userModelInstalled, profileInstalled, profilePrepared or refuseUserModel.
 * The editor-facing readers compare the request with servedRequest and the loaded profile to tell
 * loading, settled or failed.
 */
#include "PedalSlot.h"

#include "ModelBuilder.h"

// Example: request 5 (serial 2, user model) with userModel false gives ((2 + 1) << 1) | 0 = 6, a
// profile choice with serial 3.
unsigned int PedalSlot::Choice::next(const unsigned int request, const bool userModel)
{
  return ((serialOf(request) + 1u) << 1) | (userModel ? 1u : 0u);
}

unsigned int PedalSlot::choose(const bool userModel)
{
  unsigned int state = request.load();
  // On failure compare_exchange_weak reloads state with the value another thread stored, so the
  // next request is recomputed from it; the empty body also absorbs spurious failures.
  while (!request.compare_exchange_weak(state, Choice::next(state, userModel)))
  {
  }
  // After success state still holds the replaced value, so this is exactly the request that was
  // stored.
  return Choice::next(state, userModel);
}

bool PedalSlot::stillChosen(const unsigned int served, const int profileIndex) const
{
  // A user-model request needs only to be unchanged; a profile request also needs requestedProfile
  // to still equal the index that was built.
  return request.load() == served && (Choice::wantsUserModel(served) || requestedProfile.load() == profileIndex);
}

bool PedalSlot::settled() const
{
  const unsigned int current = request.load();
  // A user model is settled once the loader marked this exact request served, whether it installed
  // or refused it.
  if (Choice::wantsUserModel(current))
    return servedRequest == current;
  // For a profile, the requested index must be the loaded one, both channels loaded or the load
  // marked failed, and no user model still active.
  return requestedProfile == loadedProfile && (modelsLoaded() || profileFailed) && !userModelActive;
}

bool PedalSlot::modelsLoaded() const
{
  return modelPointers[0].load() != nullptr && modelPointers[1].load() != nullptr;
}

unsigned int PedalSlot::wantUserModel(UserModel model)
{
  const juce::ScopedLock lock(userModelLock);
  errorLine.clear();
  // wanted changes and the request bumps under one lock, so a loader that sees the new request and
  // then reads wantedUserModel gets this model.
  wanted = std::make_shared<const UserModel>(std::move(model));
  return choose(true);
}

unsigned int PedalSlot::wantProfile()
{
  {
    const juce::ScopedLock lock(userModelLock);
    errorLine.clear();
  }
  return choose(false);
}

void PedalSlot::restoreUserModel(UserModel model)
{
  // Allocated before the lock is taken, to keep the locked section short.
  auto restored = std::make_shared<const UserModel>(std::move(model));
  const juce::ScopedLock lock(userModelLock);
  errorLine.clear();
  wanted = restored;
  kept = restored;
  // keptSerial is this restore's own serial; installs compare served serials against it to decide
  // when kept may be dropped.
  keptSerial = Choice::serialOf(choose(true));
  // Its saved form is the same text when the same model plays.
  if (playing && playing->savedForm && userModelActive
      && playing->savedForm->getAllSubText() == restored->savedForm->getAllSubText())
  {
    // The same model already plays, so restored replaces it and marking the new request served
    // settles it without a build.
    playing = restored;
    kept.reset();
    servedRequest = request.load();
  }
}

void PedalSlot::restoreProfile()
{
  // The request bumps before the lock, so the loader may already be serving the profile while kept
  // is cleared.
  choose(false);
  const juce::ScopedLock lock(userModelLock);
  kept.reset();
  errorLine.clear();
}

void PedalSlot::setError(const juce::String& line)
{
  const juce::ScopedLock lock(userModelLock);
  errorLine = line;
}

juce::String PedalSlot::error() const
{
  const juce::ScopedLock lock(userModelLock);
  return errorLine;
}

juce::String PedalSlot::playingName() const
{
  const juce::ScopedLock lock(userModelLock);
  return playing ? playing->name : juce::String();
}

juce::String PedalSlot::playingPath() const
{
  const juce::ScopedLock lock(userModelLock);
  return playing ? playing->path : juce::String();
}

juce::String PedalSlot::statusLine(const bool muted) const
{
  // Precedence: error line, then mute, then loading, then the heavy warning, else an empty line.
  if (const auto line = error(); line.isNotEmpty())
    return line;
  if (muted)
    return "muted: its model's output is not a number";
  const unsigned int current = request.load();
  if (Choice::wantsUserModel(current) && servedRequest != current)
  {
    const juce::ScopedLock lock(userModelLock);
    return "loading " + (wanted ? wanted->name : juce::String("model")) + "...";
  }
  const float share = coreShare;
  // Example: share 0.634 gives "heavy: about 63 % of a core"; a share below 0.5 shows nothing.
  if (share >= heavyCoreShare)
    return "heavy: about " + juce::String(juce::roundToInt(share * 100.0f)) + " % of a core";
  return {};
}

std::shared_ptr<const UserModel> PedalSlot::modelToSave(const bool boardPrepared) const
{
  const juce::ScopedLock lock(userModelLock);
  const bool chosenToPlay = !boardPrepared && wantsUserModel() && wanted;
  // Before the board is prepared a chosen model is saved even though it never played; otherwise
  // kept is returned, which may be null.
  return playing ? playing : (chosenToPlay ? wanted : kept);
}

std::shared_ptr<const UserModel> PedalSlot::wantedUserModel() const
{
  const juce::ScopedLock lock(userModelLock);
  return wanted;
}

void PedalSlot::replaceUserModel(const std::shared_ptr<const UserModel>& from, const std::shared_ptr<const UserModel>& to)
{
  const juce::ScopedLock lock(userModelLock);
  for (auto* entry : {&wanted, &playing, &kept})
    if (*entry == from)
      *entry = to;
}

bool PedalSlot::servesWithoutBuild(const std::shared_ptr<const UserModel>& model, const unsigned int served,
                                   const unsigned int generation)
{
  const juce::ScopedLock lock(userModelLock);
  if (!userModelActive || installedGeneration != generation || !playing || playing->document != model->document)
    return false;
  // A session's model carries its saved form; a file loaded again keeps the one made.
  if (model->savedForm)
    playing = model;
  // kept is dropped once a request at or after the restore's serial is served.
  if (keptSerial <= Choice::serialOf(served))
    kept.reset();
  servedRequest = served;
  return true;
}

void PedalSlot::userModelInstalled(const std::shared_ptr<const UserModel>& installed,
                                   const std::shared_ptr<const UserModel>& asked, const unsigned int served,
                                   const unsigned int generation, const float share)
{
  {
    const juce::ScopedLock lock(userModelLock);
    playing = installed;
    // A newer wanted, asked for during the build, stays as it is.
    if (wanted == asked)
      wanted = installed;
    if (keptSerial <= Choice::serialOf(served))
      kept.reset();
    errorLine.clear();
    userModelActive = true;
    installedGeneration = generation;
    servedRequest = served;
  }
  loadedProfile = -1;
  coreShare = share;
}

// Example: a restored model with serial 4 is refused while nothing plays, so the fallback request
// is profile serial 4; serving it keeps kept for saving. A later user choice with serial 5 passes
// the check below and drops kept.
void PedalSlot::profileInstalled(const int index, const bool failed, const unsigned int served)
{
  loadedProfile = index;
  profileFailed = failed;
  coreShare = 0.0f;
  // exchange reads and clears in one step, so playing is reset only when a user model had been
  // active.
  const bool userModelWasPlaying = userModelActive.exchange(false);
  const juce::ScopedLock lock(userModelLock);
  if (userModelWasPlaying)
    playing.reset();
  // A profile chosen after a session's unplayable model replaced it: the user's word.
  if (Choice::serialOf(served) > keptSerial)
    kept.reset();
}

void PedalSlot::profilePrepared()
{
  profileFailed = !modelsLoaded();
  coreShare = 0.0f;
  userModelActive = false;
  const juce::ScopedLock lock(userModelLock);
  playing.reset();
}

void PedalSlot::refuseUserModel(const unsigned int served, const UserModel& model, const std::string& reason)
{
  const juce::ScopedLock lock(userModelLock);
  // A choice made since this build began wins, and the refusal changes nothing.
  if (request != served)
    return;
  const auto file = juce::File::createFileWithoutCheckingPath(model.path).getFileName();
  // Example: path ".../amp.nam" gives "amp.nam: " followed by the reason; an empty path gives the
  // reason alone.
  const std::string line = model.path.isNotEmpty() ? (file + ": ").toStdString() + reason : reason;
  errorLine = juce::String::fromUTF8(model_builder::oneLine(line).c_str());
  wanted = playing;
  // Example: served 7 (serial 3, user model) with nothing playing gives 6, the profile at the same
  // serial, so the next choose still produces serial 4.
  const unsigned int fallback = (Choice::serialOf(served) << 1) | (playing ? 1u : 0u);
  unsigned int expected = served;
  // choose takes no lock and may have replaced the request since the check above; the strong
  // exchange falls back only if it did not.
  if (request.compare_exchange_strong(expected, fallback))
    servedRequest = fallback;
}
