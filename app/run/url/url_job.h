#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/run/output/output_name.h"
#include "app/run/output/results_file.h"
#include "app/run/url/url_answer.h"
#include "app/run/url/url_failure.h"

namespace pixreel {

// A hop's URL as a redirect loop compares it; 64 bits, so that two URLs of
// one chain taken for the same is out of reach.
inline uint64_t HopKey(const std::string& Url) { return std::hash<std::string>{}(Url); }

// One URL of a run, from its first request to its end: the hops and tries
// so far, and the lines it has for the memo. The run's thread alone reads
// and writes it, but for Answer, which the worker the URL holds may write
// during a try (read once the worker is idle). TUrlFetch moves it on.
struct TUrlJob {
  enum class TState {
    Ready,      // its next try may go once its host has a free connection
    Fetching,   // a try is under way on its worker
    RetryWait,  // the next try goes at RetryAt
    Splitting,  // its first try over, the ranges of its body go on (--split)
    Ended,      // Result holds how it ended
  };
  // A line for the memo, or for the view's list of failed URLs.
  struct TLine {
    bool Failure = false;
    std::string Text;
  };

  int64_t Number = 0;
  size_t Series = 0;  // the series of the batch it belongs to, from 0
  std::string Url;    // as the pattern made it
  TNameFields Fields;
  // --skip-existing: TOutputName::Key of its name, which a later URL with
  // the same key waits for.
  std::string NameKey;
  TUrlResult Result;
  // Written once every URL before it has been: in URL order.
  std::vector<TLine> Lines;
  size_t LineBytes = 0;  // the texts of Lines

  TState State = TState::Ready;
  int Worker = -1;      // the worker (and its sink) it holds until it ends
  std::string Hop;      // the URL of the current try
  std::string Host;     // Hop's host: a try holds one of its connections
  std::string Referer;  // for the next try
  // One request of the chain, for loops: its URL as HopKey (a chain of
  // long Locations costs a few bytes a hop) and a hash of the Cookie line
  // it carried (the jar's for its host).
  struct THop {
    uint64_t Url = 0;
    size_t Cookies = 0;
  };
  std::vector<THop> Hops;
  int32_t Retries = 0;
  // Without --retry: the fetches that ended short.
  int32_t ShortFetches = 0;
  int64_t LastEnd = -1;   // where the last short try ended
  bool Ranges = false;    // the server has offered byte ranges for Hop
  bool Complete = false;  // a 416 said the body held is the whole one
  TUrlFailure Failure;    // set: the URL failed and nothing is saved
  // Set from a --retry answer to the next try: why it is tried again.
  TUrlFailure RetryFor;
  // The last try's answer; none before its head has been judged.
  std::optional<TAnswer> Answer;
  // The whole body's length as the last answer from byte 0 gave it (-1:
  // unknown): a part that names another total is not joined.
  int64_t Total = -1;
  // A part did not continue the bytes held: no range is asked for again.
  bool ResumeRefused = false;
  // -C -: the folder of the URL's part file while its sink has it (empty:
  // none), and the bytes of it an earlier run fetched that the body
  // continues (not fetched in this run).
  std::string PartDir;
  int64_t EarlierBytes = 0;
  std::chrono::steady_clock::time_point Started;
  std::chrono::steady_clock::time_point RetryAt;
  double Wait = 0;         // seconds from the last try to RetryAt
  double SkippedWait = 0;  // seconds the run's retry seam stood in for
  // --per-host auto: what the last try's answer told of its host's load,
  // the tries made again for an overloaded host (no tries of --retry),
  // and the era of the host's cap the last try started in (the run's).
  enum class TLoad { Unknown, Clean, Overloaded };
  TLoad Load = TLoad::Unknown;
  int32_t OverloadRetries = 0;
  uint32_t CapEra = 0;
  // Saving failed: the run ends with Error once the URL's turn comes.
  bool SaveFailed = false;
  std::string Error;
  // Saved as ".jpg" for want of a row of its media type (image/, video/,
  // audio/), where --sniff would have named it: that type, else "".
  std::string UnlistedType;
};

}  // namespace pixreel
