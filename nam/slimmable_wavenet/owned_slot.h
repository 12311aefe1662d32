#pragma once

#include <atomic>
#include <memory>

namespace nam::slimmable_wavenet
{

// A single-object hand-over cell between threads: it owns at most one T and moves it in
// and out with one atomic pointer exchange, so neither side ever waits, allocates or frees
// inside an operation (a returned object is freed wherever its new owner drops it).
// std::atomic<std::shared_ptr> would do the same job, but the standard library guards it
// with a spin lock, which the audio thread must never take.
template <typename T>
class OwnedSlot
{
  static_assert(std::atomic<T*>::is_always_lock_free);

public:
  OwnedSlot() = default;
  ~OwnedSlot() { delete _object.load(std::memory_order_acquire); }
  OwnedSlot(const OwnedSlot&) = delete;
  OwnedSlot& operator=(const OwnedSlot&) = delete;

  // Publishes object (which may be empty) and returns whatever the slot held before.
  std::unique_ptr<T> exchange(std::unique_ptr<T> object)
  {
    return std::unique_ptr<T>(_object.exchange(object.release(), std::memory_order_acq_rel));
  }
  // Empties the slot and returns what it held.
  std::unique_ptr<T> take() { return exchange(nullptr); }
  // The held object without taking it; valid only while no other thread can take it.
  T* peek() const { return _object.load(std::memory_order_acquire); }
  bool empty() const { return peek() == nullptr; }

private:
  std::atomic<T*> _object{nullptr};
};

} // namespace nam::slimmable_wavenet
