#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pixreel {

// An auto-reset event: a Set before the Wait is remembered, each Wait
// consumes it, and two Sets before a Wait give one wake-up.
class TWakeSignal {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      set_.store(true, std::memory_order_release);
    }
    cv_.notify_one();
  }
  // Watches the flag for up to `spin` before sleeping: a wake-up that comes
  // that soon then costs no sleeping thread's wake-up.
  void Wait(std::chrono::microseconds spin = std::chrono::microseconds(0)) {
    if (spin.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + spin;
      while (!set_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) CpuRelax();
    }
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return set_.load(std::memory_order_relaxed); });
    set_.store(false, std::memory_order_relaxed);
  }
  // For tests: whether a wake-up is pending.
  bool Pending() { return set_.load(std::memory_order_acquire); }

  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> set_{false};
};

}  // namespace pixreel
