#pragma once

#include <memory>

// Wakes the model loader from any thread, the audio thread included. Posting is an atomic
// count plus, only while the loader sleeps, one kernel wake-up: it never takes a lock or
// allocates (unlike juce::WaitableEvent, whose signal locks a mutex).
class LoaderWake
{
public:
  LoaderWake();
  ~LoaderWake();
  LoaderWake(const LoaderWake&) = delete;
  LoaderWake& operator=(const LoaderWake&) = delete;

  void post() noexcept;
  // Sleeps until a post; posts that piled up meanwhile are consumed together.
  void wait() noexcept;

private:
  struct Semaphore; // the platform's counting semaphore
  const std::unique_ptr<Semaphore> semaphore;
};
