/*
 * Installs an OnLog handler that appends each converted text under a mutex. The readers work on a
 * copy taken under the same mutex, so a test may query while another thread logs.
 */
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/root.h"

namespace pixreel::test {

// Collects an object's log lines as UTF-8, for assertions.
class LogCapture {
 public:
  explicit LogCapture(TRoot& root) {
    // The handler keeps a raw this, so the capture must outlive root's last log call.
    root.OnLog = [this](TRoot*, const std::u16string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(WideToUtf8(text));
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  bool Contains(const std::string& fragment) const {
    for (const auto& l : Lines())
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }
  std::string Joined() const {
    std::string all;
    for (const auto& l : Lines()) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace pixreel::test
