/*
 * Passes a wake-up from setters to waiters through one atomic word that is also the futex. A
 * waiter first tries to turn kSet into kClear; failing that, it marks the word kSleeping and
 * sleeps in the kernel, then looks at the word again. Set stores kSet and enters the kernel only
 * when it replaced kSleeping.
 */
#include "engine/worker/wake_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace pixreel {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex is the atomic's own word");

uint32_t* Word(std::atomic<uint32_t>& State) { return reinterpret_cast<uint32_t*>(&State); }

}  // namespace

void TWakeSignal::Set() {
  // All sleepers are woken: the one that takes kSet leaves kClear, and the next Set would not wake
  // a waiter still asleep.
  if (state_.exchange(kSet, std::memory_order_acq_rel) == kSleeping)
    (void)::syscall(SYS_futex, Word(state_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void TWakeSignal::Wait() { (void)WaitUntil(nullptr); }

bool TWakeSignal::WaitFor(std::chrono::steady_clock::duration Limit) {
  const auto until = std::chrono::steady_clock::now() + Limit;
  return WaitUntil(&until);
}

bool TWakeSignal::TryTake() {
  uint32_t seen = kSet;
  return state_.compare_exchange_strong(seen, kClear, std::memory_order_acquire, std::memory_order_relaxed);
}

bool TWakeSignal::WaitUntil(const std::chrono::steady_clock::time_point* Until) {
  for (;;) {
    if (TryTake()) return true;
    uint32_t seen = kClear;
    // Told first, then asleep: a Set in between finds kSleeping and wakes
    // the futex, which then does not sleep on a word no longer kSleeping.
    if (!state_.compare_exchange_strong(seen, kSleeping, std::memory_order_acq_rel,
                                        std::memory_order_acquire) &&
        seen == kSet)
      continue;
    // A Set may land just as the time runs out, so the word gets one last look.
    if (!Sleep(Until)) return TryTake();
  }
}

bool TWakeSignal::Sleep(const std::chrono::steady_clock::time_point* Until) {
  timespec at{};
  if (Until) {
    // An absolute time on the clock steady_clock reads (CLOCK_MONOTONIC).
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Until->time_since_epoch()).count();
    // This also keeps negative times out of the timespec: the kernel would refuse them with
    // EINVAL, which the return below counts as a wake-up.
    if (ns <= std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count())
      return false;
    at.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  const long r = ::syscall(SYS_futex, Word(state_), FUTEX_WAIT_BITSET_PRIVATE, kSleeping,
                           Until ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  // EINTR, or EAGAIN for a word no longer kSleeping, counts as a wake-up, and WaitUntil checks
  // again.
  return !(r != 0 && errno == ETIMEDOUT);
}

}  // namespace pixreel
