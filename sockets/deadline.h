#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

namespace pixreel {

// A point on the steady clock that bounds waits, or none (no bound). The
// readings take the time to read against, so that their rules can be
// checked without a clock.
class TDeadline {
 public:
  using TClock = std::chrono::steady_clock;

  TDeadline() = default;
  explicit TDeadline(std::optional<TClock::time_point> At) : at_(At) {}
  // Ms from Now; a negative Ms gives none.
  [[nodiscard]] static TDeadline After(int64_t Ms, TClock::time_point Now = TClock::now());

  [[nodiscard]] bool Set() const { return at_.has_value(); }

  // What is left at Now in whole ms, rounded down; negative once the point
  // has passed, INT64_MAX when there is none.
  [[nodiscard]] int64_t MsLeft(TClock::time_point Now = TClock::now()) const;
  // A poll(2) time-out that does not outlast the point: MsLeft, 0 once it
  // has passed; -1 (for ever) when there is none.
  [[nodiscard]] int32_t Within(TClock::time_point Now = TClock::now()) const;
  // A poll(2) time-out (< 0: for ever) shortened to what is left, rounded
  // up so that a wait that long does not end just before the point and find
  // it not passed yet; 0 once less than a ms is left. Unchanged when there
  // is no point.
  [[nodiscard]] int32_t Cut(int32_t TimeoutMs, TClock::time_point Now = TClock::now()) const;

 private:
  std::optional<TClock::time_point> at_;
};

}  // namespace pixreel
