#include "CabinetSlot.h"

#include "ModelBuilder.h"
#include "PedalSlot.h"

// The same encoding of choices as a pedal's: a serial shifted left, bit 0 for the user's IR.
unsigned int CabinetSlot::choose(const bool user)
{
  using Choice = PedalSlot::Choice;
  unsigned int state = request.load();
  // On failure compare_exchange_weak reloads state, so next is computed again from the latest
  // value. The return repeats the computation on the state the exchange replaced, which gives the
  // value actually stored.
  while (!request.compare_exchange_weak(state, Choice::next(state, user)))
  {
  }
  return Choice::next(state, user);
}

void CabinetSlot::want(UserCabinet cabinet)
{
  auto chosen = std::make_shared<const UserCabinet>(std::move(cabinet));
  const juce::ScopedLock scoped(lock);
  errorLine.clear();
  wantedCabinet = std::move(chosen);
  choose(true);
}

void CabinetSlot::wantBuiltIn()
{
  const juce::ScopedLock scoped(lock);
  errorLine.clear();
  choose(false);
}

void CabinetSlot::restore(UserCabinet cabinet)
{
  auto restored = std::make_shared<const UserCabinet>(std::move(cabinet));
  const juce::ScopedLock scoped(lock);
  errorLine.clear();
  wantedCabinet = restored;
  kept = restored;
  // keptRequest marks the request this restore made; install drops kept once it serves that
  // request or a later one.
  keptRequest = choose(true);
  // The same IR already playing (a host's undo or a recall) needs no build.
  if (playing && playing->savedForm && published.load() != nullptr
      && playing->savedForm->isEquivalentTo(restored->savedForm.get(), false))
  {
    // The already-playing IR is reused as is: kept is dropped and the request counts as served, so
    // settled() holds and no "loading" line shows.
    playing = restored;
    kept.reset();
    servedRequest = keptRequest;
  }
}

void CabinetSlot::restoreBuiltIn()
{
  const juce::ScopedLock scoped(lock);
  kept.reset();
  errorLine.clear();
  choose(false);
}

void CabinetSlot::setError(const juce::String& line)
{
  const juce::ScopedLock scoped(lock);
  errorLine = line;
}

bool CabinetSlot::settled() const
{
  const unsigned int current = request.load();
  // With bit 0 set (user IR) the slot is settled once the current request has been served; for a
  // built-in cabinet it is settled once no response is published.
  return (current & 1u) != 0 ? servedRequest.load() == current : published.load() == nullptr;
}

juce::String CabinetSlot::error() const
{
  const juce::ScopedLock scoped(lock);
  return errorLine;
}

juce::String CabinetSlot::playingName() const
{
  const juce::ScopedLock scoped(lock);
  return playing && wantsUser() ? playing->name : juce::String();
}

juce::String CabinetSlot::playingPath() const
{
  const juce::ScopedLock scoped(lock);
  return playing && wantsUser() ? playing->path : juce::String();
}

juce::String CabinetSlot::statusLine() const
{
  const juce::ScopedLock scoped(lock);
  if (errorLine.isNotEmpty())
    return errorLine;
  // A user IR is still being built while the last served request differs from the current one.
  if (wantsUser() && servedRequest.load() != request.load())
    return "loading " + (wantedCabinet ? wantedCabinet->name : juce::String("IR")) + "...";
  if (wantsUser() && playing && playing->response)
    return truncationNote(*playing->response);
  return {};
}

std::shared_ptr<const UserCabinet> CabinetSlot::toSave(const bool boardPrepared) const
{
  const juce::ScopedLock scoped(lock);
  // What a session keeps, in this order: the playing user IR, then on an unprepared board the
  // wanted one, else the restored one still waiting.
  if (playing && wantsUser())
    return playing;
  if (!boardPrepared && wantsUser() && wantedCabinet)
    return wantedCabinet;
  return kept;
}

std::shared_ptr<const UserCabinet> CabinetSlot::wanted() const
{
  const juce::ScopedLock scoped(lock);
  return wantedCabinet;
}

void CabinetSlot::replace(const std::shared_ptr<const UserCabinet>& from, const std::shared_ptr<const UserCabinet>& to)
{
  const juce::ScopedLock scoped(lock);
  // Matches by pointer identity, so a field holding an equal copy of `from` is left alone.
  for (auto* entry : {&wantedCabinet, &playing, &kept})
    if (*entry == from)
      *entry = to;
}

void CabinetSlot::retire(const std::uint64_t epoch)
{
  // published is cleared first, and installed then goes into retired with this epoch instead of
  // being freed here.
  published = nullptr;
  if (installed)
    retired.push_back({std::move(installed), epoch});
}

void CabinetSlot::install(std::unique_ptr<CabinetResponse> response, const std::shared_ptr<const UserCabinet>& cabinet,
                          const unsigned int served, const std::uint64_t epoch)
{
  const juce::ScopedLock scoped(lock);
  // A build for a request that has since changed is dropped, and `response` is destroyed when this
  // returns.
  if (request.load() != served)
    return;
  auto* incoming = response.get();
  // The response being replaced is retired under this epoch. published is set only after installed
  // owns the new one.
  if (installed)
    retired.push_back({std::move(installed), epoch});
  installed = std::move(response);
  published = incoming;
  playing = cabinet;
  if (keptRequest <= served)
    kept.reset();
  errorLine.clear();
  servedRequest = served;
}

void CabinetSlot::refuse(const unsigned int served, const UserCabinet& cabinet, const std::string& reason)
{
  const juce::ScopedLock scoped(lock);
  if (request.load() != served)
    return;
  const auto file = juce::File::createFileWithoutCheckingPath(cabinet.path).getFileName();
  const std::string line = cabinet.path.isNotEmpty() ? (file + ": ").toStdString() + reason : reason;
  errorLine = juce::String::fromUTF8(model_builder::oneLine(line).c_str());
  // A playing IR stays chosen; otherwise the built-in cabinets play.
  wantedCabinet = playing;
  // Example: served 0b1011 with nothing published falls back to 0b1010 (built-in). It is stored
  // only if no newer request came in meanwhile.
  const unsigned int fallback = (served & ~1u) | (published.load() != nullptr ? 1u : 0u);
  unsigned int expected = served;
  if (request.compare_exchange_strong(expected, fallback))
    servedRequest = fallback;
}

void CabinetSlot::stopPlaying(const std::uint64_t epoch)
{
  const juce::ScopedLock scoped(lock);
  retire(epoch);
  // Zero marks no request as served.
  servedRequest = 0;
}

void CabinetSlot::letGoOfUserResponse(const std::uint64_t epoch)
{
  const juce::ScopedLock scoped(lock);
  retire(epoch);
  playing.reset();
}

void CabinetSlot::freeRetired(const std::function<bool(std::uint64_t)>& blockDone,
                              const std::function<bool(const CabinetResponse*)>& inUse)
{
  // Entries are moved out under the lock and destroyed when this vector goes out of scope, after
  // the lock is released.
  std::vector<Retired> freeing;
  {
    const juce::ScopedLock scoped(lock);
    for (auto it = retired.begin(); it != retired.end();)
    {
      // An entry is freed only when its epoch's block is done and inUse no longer reports it.
      if (blockDone(it->epoch) && !inUse(it->response.get()))
      {
        freeing.push_back(std::move(*it));
        it = retired.erase(it);
      }
      else
      {
        ++it;
      }
    }
  }
}
