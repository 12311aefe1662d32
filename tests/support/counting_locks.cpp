/*
 * Counts lock acquisitions per thread by defining the pthread mutex and rwlock lock and trylock
 * functions in the test binary, each forwarding to the next definition found with
 * dlsym(RTLD_NEXT). Every call runs note() before forwarding, so attempts count whether or not a
 * trylock succeeds. note() counts only while t_counting is positive, which ThreadLockCounter
 * ensures for its lifetime, reporting the growth since it was built.
 */
#include "support/counting_locks.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
// Plain thread-locals: the main executable's static TLS, usable inside the interposed
// functions without allocating.
thread_local std::size_t t_acquisitions = 0;
// A depth rather than a flag, so nested counters work: counting stops only after the outermost one
// is destroyed.
thread_local int t_counting = 0;

void note()
{
  if (t_counting > 0)
    ++t_acquisitions;
}
} // namespace

namespace
{
// The real function behind an interposed one, looked up on first use; start-up looks
// them all up (below) so that no counted thread pays for the lookup.
template <typename Function>
Function real(Function& cached, const char* name)
{
  // The lookup runs only while the cached pointer is still null; later calls reuse it.
  if (cached == nullptr)
    cached = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  return cached;
}

using MutexFunction = int (*)(pthread_mutex_t*);
using RwLockFunction = int (*)(pthread_rwlock_t*);
MutexFunction real_mutex_lock = nullptr;
MutexFunction real_mutex_trylock = nullptr;
RwLockFunction real_rwlock_rdlock = nullptr;
RwLockFunction real_rwlock_wrlock = nullptr;
RwLockFunction real_rwlock_tryrdlock = nullptr;
RwLockFunction real_rwlock_trywrlock = nullptr;

// Runs during static initialisation, before tests start; && stops at the first failed lookup,
// leaving the rest to be looked up on first use.
const bool g_resolved = [] {
  return real(real_mutex_lock, "pthread_mutex_lock") && real(real_mutex_trylock, "pthread_mutex_trylock")
         && real(real_rwlock_rdlock, "pthread_rwlock_rdlock") && real(real_rwlock_wrlock, "pthread_rwlock_wrlock")
         && real(real_rwlock_tryrdlock, "pthread_rwlock_tryrdlock")
         && real(real_rwlock_trywrlock, "pthread_rwlock_trywrlock");
}();
} // namespace

extern "C"
{
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
  note();
  return real(real_mutex_lock, "pthread_mutex_lock")(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
  note();
  return real(real_mutex_trylock, "pthread_mutex_trylock")(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
  note();
  return real(real_rwlock_rdlock, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
  note();
  return real(real_rwlock_wrlock, "pthread_rwlock_wrlock")(lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock)
{
  note();
  return real(real_rwlock_tryrdlock, "pthread_rwlock_tryrdlock")(lock);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* lock)
{
  note();
  return real(real_rwlock_trywrlock, "pthread_rwlock_trywrlock")(lock);
}
}

namespace hollowgrit::test
{

// Acquisitions made before this counter existed are excluded by this snapshot.
ThreadLockCounter::ThreadLockCounter()
: _at_start(t_acquisitions)
{
  ++t_counting;
}

ThreadLockCounter::~ThreadLockCounter()
{
  --t_counting;
}

std::size_t ThreadLockCounter::acquisitions() const
{
  return t_acquisitions - _at_start;
}

} // namespace hollowgrit::test
