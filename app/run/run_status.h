#pragma once
#include <cstdint>
#include <string>

namespace pixreel {

// The run as its start/stop button shows it.
enum class TRunState {
  IdleBeforeFirstRun,  // no run yet: a click starts one
  Running,             // a click asks for a stop
  Stopping,            // a stop was asked for: no click is taken until the run ends
  IdleAfterRun,        // a click starts another run
};

// A click is taken in State: in every one but Stopping.
inline bool TakesClick(TRunState State) { return State != TRunState::Stopping; }

// The whole run so far.
struct TRunOverall {
  int64_t Ended = 0;   // URLs ended
  int64_t Urls = 0;    // the URLs of the batch, when known ahead; 0: not
  int64_t Bytes = 0;   // body bytes the run's workers have received
  double Seconds = 0;  // since the run began
  double BytesPerSecond() const { return Seconds > 0 ? static_cast<double>(Bytes) / Seconds : 0.0; }
};

// What the run is doing at the head of the series, as data: the front end
// words it (run_words.h holds the default words).
struct TRunStatus {
  enum class TActivity {
    Connecting,  // a try of the head URL is under way, nothing of it known yet
    Receiving,   // the head's answer has come: Received of Announced
    Done,        // the run has ended
  };
  TActivity Activity = TActivity::Done;
  // The URL of the head's try (a redirect's Location, say); empty when
  // Done. Escaped as the memo lines are.
  std::string Url;
  int32_t Current = 0;  // the head's number, of Total (0: no bound)
  int32_t Total = 0;
  int64_t Received = 0;    // Receiving: the body bytes of the try so far
  int64_t Announced = -1;  // Receiving: the length the answer announced; -1: none
  TRunOverall Run;         // the whole run at this moment
};

}  // namespace pixreel
