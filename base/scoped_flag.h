#pragma once

namespace pixreel {

// Raises a flag for a scope: true from construction, false again however
// the scope is left, an exception included.
class TScopedFlag {
 public:
  explicit TScopedFlag(bool& Flag) : flag_(Flag) { flag_ = true; }
  ~TScopedFlag() { flag_ = false; }
  TScopedFlag(const TScopedFlag&) = delete;
  TScopedFlag& operator=(const TScopedFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace pixreel
