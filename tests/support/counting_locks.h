#pragma once

#include <cstddef>

namespace hollowgrit::test
{

// Counts the lock acquisitions (mutexes, including juce::CriticalSection and the mutex
// behind juce::WaitableEvent, and reader-writer locks; tries included) that the calling
// thread makes while the counter lives. Other threads are not counted, so a loader may
// work meanwhile. The lock functions are interposed in this test binary; not for
// sanitizer builds, whose runtimes interpose them themselves.
class ThreadLockCounter
{
public:
  ThreadLockCounter();
  ~ThreadLockCounter();
  ThreadLockCounter(const ThreadLockCounter&) = delete;
  ThreadLockCounter& operator=(const ThreadLockCounter&) = delete;

  std::size_t acquisitions() const;

private:
  std::size_t _at_start;
};

} // namespace hollowgrit::test
