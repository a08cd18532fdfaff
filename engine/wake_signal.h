#pragma once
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
      set_ = true;
    }
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
  }
  // For tests: whether a wake-up is pending.
  bool Pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return set_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace pixreel
