#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pixreel {

// An auto-reset event: a Set before the Wait is remembered, each Wait
// consumes it, and two Sets before a Wait give one wake-up. A waiter sleeps
// until the Set: it burns no CPU while nothing is handed over.
class TWakeSignal {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      set_.store(true, std::memory_order_release);
    }
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return set_.load(std::memory_order_relaxed); });
    set_.store(false, std::memory_order_relaxed);
  }
  // As Wait, for at most Limit; false when it passed without a Set.
  bool WaitFor(std::chrono::steady_clock::duration Limit) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, Limit, [this] { return set_.load(std::memory_order_relaxed); })) return false;
    set_.store(false, std::memory_order_relaxed);
    return true;
  }
  // For tests: whether a wake-up is pending.
  bool Pending() { return set_.load(std::memory_order_acquire); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> set_{false};
};

}  // namespace pixreel
