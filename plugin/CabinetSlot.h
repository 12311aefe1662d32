#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "CabinetResponse.h"
#include "UserCabinet.h"

// The cabinet's place for the user's own impulse response: what the user chose (their IR or
// the built-in cabinets), what plays, and why not when it cannot. Like a pedal slot, each
// choice bumps a request, and a build installs only while its request is still the current.
//
// Threads: choices come from the message thread; the loader builds and installs; the audio
// thread reads only `playingResponse()`. Everything else is under the slot's lock.
class CabinetSlot
{
public:
  // ---- Choices (message thread)

  void want(UserCabinet cabinet);
  // Back to the built-in cabinets: clears the error line.
  void wantBuiltIn();
  // A session's IR: wanted, and kept for saving from now on whether or not it builds here.
  void restore(UserCabinet cabinet);
  // A session without an IR plays the built-in cabinet of its parameter.
  void restoreBuiltIn();
  void setError(const juce::String& line);

  bool wantsUser() const { return (request.load() & 1u) != 0; }
  // Nothing left to build: the chosen IR plays or was refused, or no IR is wanted.
  bool settled() const;
  juce::String error() const;
  juce::String playingName() const;
  juce::String playingPath() const;
  // Why the IR did not load, that one is loading, or that the playing one was cut short.
  juce::String statusLine() const;
  // What a session saves: the playing IR; before the board first plays, the one chosen;
  // otherwise a session's IR that could not play here, as it came.
  std::shared_ptr<const UserCabinet> toSave(bool boardPrepared) const;

  // ---- The loader

  unsigned int currentRequest() const { return request.load(); }
  std::shared_ptr<const UserCabinet> wanted() const;
  // Every entry holding `from` holds `to` instead (a decoded or a saved-form IR).
  void replace(const std::shared_ptr<const UserCabinet>& from, const std::shared_ptr<const UserCabinet>& to);
  // Plays `response` (built from `cabinet` for `request`) from the next block on.
  void install(std::unique_ptr<CabinetResponse> response, const std::shared_ptr<const UserCabinet>& cabinet,
               unsigned int request, std::uint64_t epoch);
  // The IR of `request` cannot play: the cabinet keeps what it plays and shows why.
  void refuse(unsigned int request, const UserCabinet& cabinet, const std::string& reason);
  // A preparation: the playing response stops, to be built again for the new settings.
  void stopPlaying(std::uint64_t epoch);
  // The built-in cabinets are chosen: the user's IR stops and is forgotten.
  void letGoOfUserResponse(std::uint64_t epoch);
  // Frees the responses taken out of play that no block can still read: `blockDone(epoch)`
  // says a block has finished since, `inUse` that the stage still plays or fades one out.
  void freeRetired(const std::function<bool(std::uint64_t)>& blockDone,
                   const std::function<bool(const CabinetResponse*)>& inUse);

  // ---- The audio thread

  CabinetResponse* playingResponse() const noexcept { return published.load(); }

private:
  unsigned int choose(bool user);
  void retire(std::uint64_t epoch);

  struct Retired
  {
    std::unique_ptr<CabinetResponse> response;
    std::uint64_t epoch;
  };

  std::atomic<unsigned int> request{0};
  std::atomic<unsigned int> servedRequest{0};
  std::atomic<CabinetResponse*> published{nullptr};

  mutable juce::CriticalSection lock;
  std::unique_ptr<CabinetResponse> installed;
  std::vector<Retired> retired;
  std::shared_ptr<const UserCabinet> wantedCabinet;
  std::shared_ptr<const UserCabinet> playing;
  std::shared_ptr<const UserCabinet> kept;
  unsigned int keptRequest = 0;
  juce::String errorLine;
};
