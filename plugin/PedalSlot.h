#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include <juce_core/juce_core.h>

#include "UserModel.h"
#include "island/ResamplingNAM.h"

// One pedal's place on the board: what it should play (a profile or a user model), what it
// plays (a model per channel, with its name, cost and profile), and why not when it cannot.
// The same code serves Pedal A and Pedal B, profiles and user models.
//
// Threads: the choice is made lock-free from any thread (a host automates the profile
// parameters on the audio thread). The models are installed by the loader under its swap
// lock; the audio thread reads only `modelPointers`. The user models (wanted, playing, kept,
// error) are the message thread's and the loader's, under the slot's own lock.
class PedalSlot
{
public:
  using ModelPair = std::array<std::unique_ptr<ResamplingNAM>, 2>;
  using ModelPointers = std::array<std::atomic<ResamplingNAM*>, 2>;

  // A choice of what the pedal plays: a serial bumped by every choice, shifted left once,
  // with bit 0 set when the choice is a user model. A build installs only if the choice it
  // served is still the pedal's, so a later choice always wins over an older load.
  struct Choice
  {
    static bool wantsUserModel(unsigned int request) { return (request & 1u) != 0; }
    static unsigned int serialOf(unsigned int request) { return request >> 1; }
    static unsigned int next(unsigned int request, bool userModel);
  };

  // A new choice (a user model, or the profile of `requestedProfile`); returns its request.
  unsigned int choose(bool userModel);
  unsigned int currentRequest() const { return request.load(); }
  bool wantsUserModel() const { return Choice::wantsUserModel(request.load()); }
  // Whether what a build served is still wanted: the same choice and, for a profile, the
  // same profile index.
  bool stillChosen(unsigned int servedRequest, int profileIndex) const;
  // Nothing left to build: the chosen profile or user model is installed, or was refused
  // (the loader never retries a failure by itself).
  bool settled() const;
  // Both channels have a model.
  bool modelsLoaded() const;

  // The installed models: written only under the loader's swap lock (which readers of
  // `models` take too); the audio thread reads the pointers.
  ModelPair models;
  ModelPointers modelPointers{};

  std::atomic<int> requestedProfile{-1};
  std::atomic<int> loadedProfile{-1}; // -1 while a user model plays
  std::atomic<bool> profileFailed{false};
  std::atomic<bool> userModelActive{false};
  // The request whose user model the loader last finished with (installed, kept or refused).
  std::atomic<unsigned int> servedRequest{0};
  // The preparation the installed user models were built for.
  std::atomic<unsigned int> installedGeneration{0};
  // Measured share of one core the pedal's user model takes (both channels); 0 for profiles.
  std::atomic<float> coreShare{0.0f};

  // ---- User models (message thread and loader, never the audio thread)

  // Asks for a user model (read from a file or handed over whole); returns its request.
  unsigned int wantUserModel(UserModel model);
  // Back to the profile: clears the error line; returns the new request.
  unsigned int wantProfile();
  // A session's model: wanted, and kept for saving from now on whether or not it builds here.
  // The same model already playing (a host's undo or a recall) needs no build.
  void restoreUserModel(UserModel model);
  // A session without a model for this pedal: it plays its profile parameter.
  void restoreProfile();
  void setError(const juce::String& line);

  juce::String error() const;
  juce::String playingName() const;
  juce::String playingPath() const;
  // The line under the pedal's display: why its model did not load, that its model was
  // muted for non-finite output, that one is loading, or that it is heavy for real time.
  juce::String statusLine(bool muted) const;
  // What a session saves: the playing model; before the board first plays, the one chosen;
  // otherwise a session's model that could not play here, as it came.
  std::shared_ptr<const UserModel> modelToSave(bool boardPrepared) const;

  // ---- The loader's side of the user models

  std::shared_ptr<const UserModel> wantedUserModel() const;
  // Every entry that holds `from` holds `to` instead (a decoded or a named model).
  void replaceUserModel(const std::shared_ptr<const UserModel>& from, const std::shared_ptr<const UserModel>& to);
  // True when `wanted` already plays, built for `generation`: served without a rebuild.
  bool servesWithoutBuild(const std::shared_ptr<const UserModel>& wanted, unsigned int request, unsigned int generation);
  // After an install of the pedal's user model for `request`.
  void userModelInstalled(const std::shared_ptr<const UserModel>& playing, const std::shared_ptr<const UserModel>& wanted,
                          unsigned int request, unsigned int generation, float share);
  // After an install of the pedal's profile for `request`: no user model plays.
  void profileInstalled(int index, bool failed, unsigned int request);
  // A prepared pedal now plays its profile: no user model plays, whatever was chosen before.
  void profilePrepared();
  // A user model that cannot play: the pedal keeps what it plays (a playing user model
  // stays wanted; otherwise the profile parameter decides) and shows why. A choice made
  // meanwhile wins.
  void refuseUserModel(unsigned int request, const UserModel& model, const std::string& reason);

  // A user model's share of a core from which the pedal shows it as heavy.
  static constexpr float heavyCoreShare = 0.5f;

private:
  std::atomic<unsigned int> request{0};

  mutable juce::CriticalSection userModelLock;
  std::shared_ptr<const UserModel> wanted;  // asked for
  std::shared_ptr<const UserModel> playing; // installed (shown and saved)
  // A session's model that cannot play here, kept as it came so saving writes it back.
  std::shared_ptr<const UserModel> kept;
  unsigned int keptSerial = 0;
  juce::String errorLine;
};
