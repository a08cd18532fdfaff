#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/run/options/proxy_environment.h"
#include "app/run/options/run_options.h"
#include "app/run/output/content_types.h"
#include "app/run/output/download_archive.h"
#include "app/run/output/file_sink.h"
#include "app/run/output/output_name.h"
#include "app/run/output/stamp_sequence.h"
#include "app/run/output/taken_names.h"
#include "app/run/url/cookie_seeds.h"
#include "app/run/url/split_fetch.h"
#include "app/run/url/url_answer.h"
#include "app/run/url/url_failure.h"
#include "app/run/url/url_job.h"
#include "engine/worker/visitor_thread.h"

namespace pixreel {

// What every URL of a run shares: set when the run begins, read on the
// run's thread. Not owned.
struct TUrlContext {
  const TRunOptions* Options = nullptr;
  std::string Folder;
  const TOutputName* OutputName = nullptr;
  TDownloadArchive* Archive = nullptr;  // null without --download-archive
  const TContentTypes* ContentTypes = nullptr;
  const TProxyRules* ProxyRules = nullptr;
  TCookieSeeds* Cookies = nullptr;
  TFetchPolicy Policy;
  TTakenNames* TakenNames = nullptr;  // where each name's clashes go on
  // {stamp}: TimeStamp() when empty (a test's seam).
  std::function<std::string()> Stamp;
  // The run's stamps, each past the last; null: Stamp's as they come.
  TStampSequence* Stamps = nullptr;
};

// What a URL asks of the run that schedules it.
class IUrlSchedule {
 public:
  // A memo line, or a failure for the view, of the URL: at once for the
  // head of the series, else when its turn comes.
  virtual void Memo(TUrlJob& Job, std::string Line) = 0;
  virtual void FailedLine(TUrlJob& Job, std::string Reason) = 0;
  // A stop, or a save that failed: nothing more is requested.
  virtual bool Halted() const = 0;
  // The user stopped the run.
  virtual bool Stopped() const = 0;
  // Connections to Host are open beside the one of the try just ended
  // (under way, or kept for a next request).
  virtual bool OthersOpen(const std::string& Host) const = 0;
  // -C -: the URL's body goes to the part file at Path (once a URL), and
  // the URL has ended with it Kept there for a next run, or not.
  virtual void PartUnderWay(TUrlJob& Job, const std::string& Path) = 0;
  virtual void PartEnded(TUrlJob& Job, const std::string& Path, bool Kept) = 0;

 protected:
  ~IUrlSchedule() = default;
};

// One URL of the run as a state machine, on the run's thread: its tries
// (redirects, retries, resumes) on the worker it holds, and its end (the
// body kept or dropped). It alone moves its state: the schedule calls
// KnownBeforeFetch, then Take and StartTry; once the worker is idle
// AfterTry, which leaves the URL Ready (the next try may go), waiting
// (RetryWait until RetryAt, which WaitOver or WaitSkipped end) or Ended; a
// stop ends a Ready or waiting URL with Halt. Every decision about a
// response is made here, once per try.
class TUrlFetch {
 public:
  TUrlFetch(const TUrlContext& Context, IUrlSchedule& Schedule, int64_t Number, std::string Url,
            std::string NumberText);

  TUrlJob& Job() { return job_; }
  const TUrlJob& Job() const { return job_; }

  // The URL's fields; true when it is not fetched (the file is there, the
  // archive holds it): it has then Ended as skipped.
  bool KnownBeforeFetch();
  // The worker and its sink the URL holds until it ends; the chain starts
  // at the URL.
  void Take(int32_t Index, TVisitorThread& Worker, TFileSink& Sink);
  // The next try on the worker: its range, referer, headers, proxy and
  // cookies set, then the fetch handed over; OnStart (when set) runs on
  // the worker's thread as it starts. Queued: it waits behind the URL
  // the worker is fetching and follows it without the run, or starts at
  // once where that fetch has just ended (false, and nothing started,
  // when the worker has one queued already).
  bool StartTry(bool Queued = false, const std::function<void()>& OnStart = nullptr);
  // The try handed over has ended: its results are the URL's own, and
  // AfterTry may read them whatever the worker does next.
  bool TryDone() const { return try_done_.load(std::memory_order_acquire); }
  // The connection of the last try is kept for a next request.
  bool KeptConnection() const { return outcome_.KeepsConnection; }
  // The URL holds a sink of its own (HoldSink).
  bool HoldsSink() const { return held_sink_ != nullptr; }
  // --split: the body comes in ranges (from the first try's head until
  // the URL moves on); StepSplit moves them on, and the URL once they are
  // over. The bytes held of its length, for the progress.
  bool Splits() const { return split_ && split_->Started(); }
  bool StepSplit(ISplitLender& Lender);
  int64_t SplitHeld() const { return split_->Held(); }
  int64_t SplitLength() const { return split_->Length(); }
  // The held sink's buffer goes, its body all in its file (ended).
  void ShedSink() {
    if (held_sink_) held_sink_->ShedBuffer();
  }
  // After a try, the worker idle: the next hop, another try, a wait, or
  // the end. Job().Load tells what the answer said of its host's load.
  void AfterTry();
  // A waiting URL whose RetryAt has come by Now (the run's clock) is Ready.
  void WaitOver(std::chrono::steady_clock::time_point Now);
  // The run's retry seam stood in for the wait: it counts as passed, and
  // the URL is Ready.
  void WaitSkipped();
  // A stop, or a failed save: a Ready or waiting URL ends, its body kept
  // or dropped. The worker is the schedule's again.
  void Halt();
  // A first try queued behind another URL's and not started yet taken
  // back (a stop): the URL was never under way. False when it had
  // started.
  bool Unqueue();
  // Ended with a body to keep under a name with {stamp}, which it takes
  // in the series' order: Name, when the URL's turn comes. Meanwhile the
  // schedule may give its worker to another URL once the URL holds the
  // worker's sink (HoldSink, the one it was given by Take).
  bool AwaitsName() const { return to_name_.has_value(); }
  void HoldSink(std::unique_ptr<TFileSink> Sink);
  // The body linked under its name, recorded, and its last memo lines.
  void Name();

 private:
  // Why, after a try, the URL goes again or ends.
  enum class TTurn : uint8_t {
    // Again:
    Redirect,    // to the Location, at once
    FromStart,   // a part did not continue the bytes held: from byte 0, at once
    Overloaded,  // --per-host auto: after the host's back-off, if any
    ShortBody,   // without --retry: the body ended short, fetched again after a pause
    Retry,       // --retry: a failure another try may mend, after the back-off
    // Ends:
    Answered,    // the answer stands: kept, or dropped for its status
    Failed,      // Failure set: another try would come to the same
    SaveFailed,  // the disk would not take the body
    Halted,      // a stop, or another URL's save failed
    Stalled,     // a short body ended where the last one did: no more will come
    OutOfTries,  // the tries, or --retry-max-time, ran out
  };

  TVisitor& Visitor() { return *worker_->FVisitor; }
  const TVisitor& Visitor() const { return *worker_->FVisitor; }
  const TRunOptions& Options() const { return *context_.Options; }
  void Memo(std::string Line) { schedule_.Memo(job_, std::move(Line)); }
  // The answer the worker recorded, or for a try whose head was never
  // usable, the one its response gives.
  const TAnswer& SettleAnswer();
  // What the last try's answer makes of the URL.
  TTurn Judge();
  // The URL's state after Why: Ready, RetryWait, or Ended and its body
  // kept or dropped.
  void Move(TTurn Why);
  void TryAgain(TTurn Why);
  // The next hop, or why the URL ends there.
  TTurn FollowRedirect();
  // Why the redirect to Next is not followed; None when it is.
  TUrlFailureKind RedirectRefused(const std::string& Next);
  // A part that did not continue the bytes held: from the start again.
  TTurn StartOver();
  // -C -: the sink takes the URL's part file, and a try that continues
  // what it holds asks for the rest (FromByte, Total, IfRange; unchanged
  // for none); Plan, with --split, the ranges of a part fetched as them.
  void TakePart(int64_t& FromByte, int64_t& Total, std::string& IfRange, TRangePlan& Plan);
  // The URL ended: its part stays for a next run when KeepIt and it holds
  // bytes, else it goes.
  void EndPart(bool KeepIt);
  // What the answer tells of ranges and of the whole length.
  void NoteRanges();
  // Without --retry: a short body is fetched again after a pause, while
  // each fetch ends further on, at most kMaxShortFetches times.
  TTurn AgainWhileShort(bool TimedOut, bool ShortBody);
  // --per-host auto: Load of the try's answer; true when the URL waits to
  // be tried again for an overloaded host.
  bool RetryOverloaded(bool TimedOut);
  // --retry: another try after a wait, or the end.
  TTurn PlanRetry(bool TimedOut, bool ShortBody);
  double RetryWaitSeconds(int32_t Retries, bool& OutOfTime) const;
  // The server's Retry-After, bounded, where the answer gave one; else Ours.
  double ServerWaitOr(double Ours) const;
  // Seconds of the URL's tries so far for --retry-max-time, the waits the
  // run's retry seam stood in for included.
  double RetryElapsed() const;
  // Ended: the worker's visitor lets go of the URL's sink and hooks.
  void End();
  // The ended URL's body kept or dropped, its memo lines and result.
  void KeepOrDrop();
  // A failure the end finds in the last try: no response, or one cut.
  void NoteLostResponse();
  // Why nothing of the body is kept, before its name is made: the memo
  // line and the failure (none for a stop).
  struct TDrop {
    std::string Line;
    std::optional<TUrlFailure> Reason;
    bool Unwanted = false;  // the body is whole, but not the URL's file
  };
  std::optional<TDrop> DropBeforeKeep() const;
  // A part the body went to stays for a next run (a body cut short), but
  // for one Unwanted.
  void Drop(const TDrop& What);
  // The body's extension and outcome, its name checked; named at once,
  // or for a name with {stamp} when the URL's turn comes (Name).
  void Keep(const std::optional<TUrlFailure>& Damaged);
  // What Name needs of the answer, which the worker may not hold by then.
  struct TToName {
    std::optional<TUrlFailure> Damaged;
    std::optional<std::time_t> Modified;  // -R
  };
  // --split (url_fetch_split.cpp): the split the try may make, and what
  // its end makes of the URL.
  std::unique_ptr<TSplitFetch> MaySplit(const std::vector<std::string>& Headers, const TProxySettings& Proxy,
                                        TRangePlan Resumed);
  TTurn SplitEnded();
  // The stamp for the name: the clock's, past the run's last one.
  std::string TakeStamp() const;

  // What a try left in the visitor, moved out on the worker's thread as
  // the try ends.
  struct TTryOutcome {
    TResponse Response;
    bool HasError = false;
    std::string CookieText;  // the Cookie line sent
    int64_t RangeFrom = -1;  // the range asked for
    bool KeepsConnection = false;
  };

  const TUrlContext& context_;
  IUrlSchedule& schedule_;
  TUrlJob job_;
  TTryOutcome outcome_;
  std::atomic<bool> try_done_{false};
  bool queued_ = false;  // the last try was queued behind another URL
  TVisitorThread* worker_ = nullptr;
  TFileSink* sink_ = nullptr;
  std::unique_ptr<TFileSink> held_sink_;  // see HoldSink
  std::optional<TToName> to_name_;
  bool part_told_ = false;              // PartUnderWay was told
  std::unique_ptr<TSplitFetch> split_;  // see Splits
  int32_t split_retries_shown_ = 0;     // its ranges' tries again, each a " Retry..."
  bool split_refused_ = false;          // its ranges were answered otherwise: never split again
};

}  // namespace pixreel
