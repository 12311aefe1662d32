/*
 * Wraps each platform's counting semaphore behind LoaderWake: post() adds one count, and wait()
 * blocks for one and then drains the rest, so many posts before the loader wakes cost it a single
 * pass.
 */
#include "LoaderWake.h"

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#elif defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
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
  void take() noexcept { dispatch_semaphore_wait(handle, DISPATCH_TIME_FOREVER); }
  dispatch_semaphore_t handle;
#elif defined(_WIN32)
  // A maximum count of 0x7fffffff lets posts pile up while the loader is busy.
  Semaphore() : handle(CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr)) {}
  ~Semaphore() { CloseHandle(handle); }
  void post() noexcept { ReleaseSemaphore(handle, 1, nullptr); }
  bool tryTake() noexcept { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
  void take() noexcept { WaitForSingleObject(handle, INFINITE); }
  HANDLE handle;
#else
  // The 0 makes the semaphore shared only between threads of this process.
  Semaphore() { sem_init(&handle, 0, 0); }
  ~Semaphore() { sem_destroy(&handle); }
  void post() noexcept { sem_post(&handle); }
  bool tryTake() noexcept { return sem_trywait(&handle) == 0; }
  void take() noexcept
  {
    // A wait cut short by a signal is retried; any other failure ends the loop.
    while (sem_wait(&handle) != 0 && errno == EINTR)
    {
    }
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

void LoaderWake::wait() noexcept
{
  semaphore->take();
  // Drains the posts that piled up without blocking; a post after this loop wakes the next wait().
  while (semaphore->tryTake())
  {
  }
}
