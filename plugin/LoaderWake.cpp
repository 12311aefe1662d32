#include "LoaderWake.h"

#include <algorithm>

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#elif defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#include <semaphore.h>
#endif

// Each platform's own semaphore: dispatch semaphores on macOS, kernel semaphores on
// Windows, POSIX semaphores elsewhere. All three post without a lock.
struct LoaderWake::Semaphore
{
#if defined(__APPLE__)
  Semaphore() : handle(dispatch_semaphore_create(0)) {}
  ~Semaphore() { dispatch_release(handle); }
  void post() noexcept { dispatch_semaphore_signal(handle); }
  bool tryTake() noexcept { return dispatch_semaphore_wait(handle, DISPATCH_TIME_NOW) == 0; }
  bool take(const int timeoutMs) noexcept
  {
    return dispatch_semaphore_wait(handle, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(timeoutMs) * 1000000))
           == 0;
  }
  dispatch_semaphore_t handle;
#elif defined(_WIN32)
  Semaphore() : handle(CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr)) {}
  ~Semaphore() { CloseHandle(handle); }
  void post() noexcept { ReleaseSemaphore(handle, 1, nullptr); }
  bool tryTake() noexcept { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
  bool take(const int timeoutMs) noexcept
  {
    return WaitForSingleObject(handle, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
  }
  HANDLE handle;
#else
  Semaphore() { sem_init(&handle, 0, 0); }
  ~Semaphore() { sem_destroy(&handle); }
  void post() noexcept { sem_post(&handle); }
  bool tryTake() noexcept { return sem_trywait(&handle) == 0; }
  bool take(const int timeoutMs) noexcept
  {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long nanoseconds = deadline.tv_nsec + static_cast<long>(timeoutMs % 1000) * 1000000L;
    deadline.tv_sec += timeoutMs / 1000 + nanoseconds / 1000000000L;
    deadline.tv_nsec = nanoseconds % 1000000000L;
    while (sem_timedwait(&handle, &deadline) != 0)
      if (errno != EINTR)
        return false;
    return true;
  }
  sem_t handle;
#endif
};

LoaderWake::LoaderWake()
: semaphore(std::make_unique<Semaphore>())
{
}

LoaderWake::~LoaderWake() = default;

void LoaderWake::post() noexcept
{
  semaphore->post();
}

bool LoaderWake::wait(const int timeoutMs) noexcept
{
  const bool woken = semaphore->take(std::max(0, timeoutMs));
  while (semaphore->tryTake())
  {
  }
  return woken;
}
