#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace pixreel {

// What the run's workers have received: each worker's newest figures for
// its body under way, and the body bytes of the whole run. The workers
// write their figures on their threads; the run's thread reads them, each
// newest figure at most once, so that it shows it once however many reads
// arrived in between. Thread-safe.
class TProgressBoard {
 public:
  using TClock = std::chrono::steady_clock;
  // A body's figures: bytes received, and the length announced (-1: none).
  struct TFigures {
    int64_t Received = 0;
    int64_t Length = -1;
  };

  // A run of Workers begins at Now: nothing received.
  void Reset(int32_t Workers, TClock::time_point Now);
  // On Worker's thread: its body has Received bytes of Length.
  void Update(int32_t Worker, int64_t Received, int64_t Length);
  // Worker's try has ended: figures still waiting would overwrite what the
  // run shows next.
  void Drop(int32_t Worker);
  // Worker's figures not shown yet, now seen; nullopt when none came since
  // they last were.
  std::optional<TFigures> TakeFresh(int32_t Worker);
  // Worker's figures are to be shown again (its URL became the head); false
  // when it has none yet.
  bool ShowAgain(int32_t Worker);
  // Nothing waits to be shown.
  void ForgetFresh();
  // The body bytes the run's workers have received.
  int64_t Bytes() const;
  // The seconds since the run began.
  double Seconds(TClock::time_point Now) const;
  // With several workers the overall figures are shown at most five times
  // a second: true when their time has come at Now (and it is taken).
  bool OverallDue(TClock::time_point Now);

 private:
  struct TWorker {
    TFigures Figures;
    bool Fresh = false;  // not shown yet
  };
  mutable std::mutex mu_;
  std::vector<TWorker> workers_;
  int64_t bytes_ = 0;
  TClock::time_point started_;
  TClock::time_point overall_shown_;
};

}  // namespace pixreel
