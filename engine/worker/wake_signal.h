#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace pixreel {

// An auto-reset event: a Set before the Wait is remembered, each Wait
// consumes it, and two Sets before a Wait give one wake-up. A waiter sleeps
// until the Set: it burns no CPU while nothing is handed over.
//
// One word that the waiter sleeps on (a futex): a Set costs a system call
// only when a waiter sleeps, and a wake-up one on each side, where a
// condition variable and its mutex cost a third (the woken waiter's mutex,
// taken back as contended, wakes nobody on its release). Any number of
// threads may Set and Wait.
class TWakeSignal {
 public:
  void Set();
  void Wait();
  // As Wait, for at most Limit; false when it passed without a Set.
  bool WaitFor(std::chrono::steady_clock::duration Limit);
  // For tests: whether a wake-up is pending.
  bool Pending() const { return state_.load(std::memory_order_acquire) == kSet; }

 private:
  // kSleeping: a waiter sleeps on the word, or is about to; a Set then
  // wakes it. A waiter whose time ran out leaves it so, for another one
  // may still sleep: the next Set makes one call that wakes nobody.
  static constexpr uint32_t kClear = 0;
  static constexpr uint32_t kSet = 1;
  static constexpr uint32_t kSleeping = 2;
  // Takes the wake-up when one is pending.
  bool TryTake();
  // Sleeps while the word is kSleeping, until Until when given; false once
  // that has passed.
  bool Sleep(const std::chrono::steady_clock::time_point* Until);
  bool WaitUntil(const std::chrono::steady_clock::time_point* Until);

  std::atomic<uint32_t> state_{kClear};
};

}  // namespace pixreel
