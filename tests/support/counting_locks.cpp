#include "support/counting_locks.h"

#include <pthread.h>

namespace
{
// Plain thread-locals: the main executable's static TLS, usable inside the interposed
// functions without allocating.
thread_local std::size_t t_acquisitions = 0;
thread_local int t_counting = 0;

void note()
{
  if (t_counting > 0)
    ++t_acquisitions;
}
} // namespace

// glibc exports its implementations under these second names as well, so the interposed
// entry points can forward without looking anything up.
extern "C"
{
int __pthread_mutex_lock(pthread_mutex_t* mutex);
int __pthread_mutex_trylock(pthread_mutex_t* mutex);
int __pthread_rwlock_rdlock(pthread_rwlock_t* lock);
int __pthread_rwlock_wrlock(pthread_rwlock_t* lock);
int __pthread_rwlock_tryrdlock(pthread_rwlock_t* lock);
int __pthread_rwlock_trywrlock(pthread_rwlock_t* lock);

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
  note();
  return __pthread_mutex_lock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
  note();
  return __pthread_mutex_trylock(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
  note();
  return __pthread_rwlock_rdlock(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
  note();
  return __pthread_rwlock_wrlock(lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock)
{
  note();
  return __pthread_rwlock_tryrdlock(lock);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* lock)
{
  note();
  return __pthread_rwlock_trywrlock(lock);
}
}

namespace hollowgrit::test
{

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
