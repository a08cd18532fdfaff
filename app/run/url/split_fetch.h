#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/run/output/file_sink.h"
#include "app/run/url/range_plan.h"
#include "engine/http/body_sink.h"
#include "engine/http/proxy_settings.h"
#include "engine/http/response.h"
#include "engine/worker/visitor_thread.h"
#include "engine/worker/wake_signal.h"

namespace pixreel {

// What a split download asks of the run that schedules it, on the run's
// thread: workers for its ranges and their connections, counted as any
// try's are (--jobs, --per-host, --wait).
class ISplitLender {
 public:
  // A worker no URL holds, idle, with a connection to Host free: lent to a
  // range until GiveBack. -1: none now.
  virtual int32_t LendWorker(const std::string& Host) = 0;
  virtual TVisitorThread& WorkerAt(int32_t Index) = 0;
  // The URL's own worker, idle, may open a connection to Host now.
  virtual bool MayConnect(const std::string& Host, int32_t Worker) = 0;
  // A range's try on Worker opens a connection to Host; Number is the
  // URL's, for the log.
  virtual void Connecting(const std::string& Host, int32_t Worker, int64_t Number) = 0;
  // That try has ended: its connection done with, or kept (--keep-alive).
  virtual void Disconnected(const std::string& Host, int32_t Worker, bool Kept) = 0;
  virtual void GiveBack(int32_t Worker) = 0;
  // As IRunClock::PassRetryWait: true when the wait counts as passed.
  virtual bool PassRetryWait(double Seconds) = 0;

 protected:
  ~ISplitLender() = default;
};

// The request every range repeats, as the URL's try sends it.
struct TSplitRequest {
  std::string Url;  // the hop
  std::string Host;
  std::string Referer;
  std::vector<std::string> Headers;  // the user's lines, without a Range
  TProxySettings Proxy;
  int64_t Number = 0;   // the URL's
  int32_t Worker = -1;  // the worker the URL holds
  // -C -: the plan of a part an earlier run fetched as ranges, each range
  // as far as it got; the try asks for the rest of the body from the
  // first range not whole (Range, If-Range). Empty: planned from a 200.
  TRangePlan Resumed;
};

// What decides a split and a range's tries: --split, --min-split-size,
// --max-filesize, --retry and --retry-max-time.
struct TSplitRules {
  int32_t Split = 1;
  int64_t MinSize = 0;
  int64_t MaxSize = 0;  // 0: no bound
  std::optional<int32_t> Retries;
  double RetryMaxTime = 0;
};

// One body fetched as ranges over several connections at once (--split),
// written in place into one file made at its whole length. The URL's first
// try is the first connection: its answer (a 200 that offers byte ranges
// and announces a length worth splitting, without a content coding) makes
// the plan, and it goes on reading the first range from byte 0, then is
// cut; the run starts the other ranges on workers it lends (Step), each
// asking "Range: bytes=A-B" and taken only as that 206: its Content-Range
// start, end and total, and its length, as asked. A range that fails is
// tried again from its next byte, alone; any other answer to a range (a
// 200, another part, a coding) drops the split: the first connection then
// reads the whole body where it still can, else the URL starts over
// without a split. A part of -C - keeps each range's progress in its
// record (after every kRecordStep of a range and at each try's end, never
// ahead of the file), so a later run goes on with the same plan: its first
// try, answered with the 206 of the rest from the first range not whole,
// reads that range, the others whole stay as they are; a 200 to it (the
// file changed) plans the body anew. Begin and the ranges' sinks and hooks
// run on the workers' threads, the rest on the run's.
class TSplitFetch {
 public:
  enum class TEnd {
    Whole,          // every range held: the file is the body
    OneConnection,  // a range was answered otherwise: the first try read the body alone
    FromStart,      // the same, once the first try had ended: fetched again, unsplit
    Incomplete,     // a range failed for good, or a stop left one unfetched
    WriteFailed,    // the file refused a write (WriteError)
  };

  TSplitFetch(TSplitRequest Request, TSplitRules Rules, TWakeSignal* Wake);
  // The run keeps it until Settled: no range try is under way then.
  ~TSplitFetch() = default;
  TSplitFetch(const TSplitFetch&) = delete;
  TSplitFetch& operator=(const TSplitFetch&) = delete;

  // ---- On the first try's worker, once its head is read ----
  // The body splits: the sink's file is made at the whole length (or, for
  // a plan resumed, is the part's as it is), the visitor's body goes to
  // the first range not whole, and the run is woken for the others.
  // False: the try goes on as without --split.
  bool Begin(TVisitor& Visitor, TFileSink& Sink);
  bool Started() const { return started_.load(std::memory_order_acquire); }

  // ---- On the run's thread, once Started ----
  // The first try has ended: its worker is idle.
  void FirstEnded();
  // Starts the ranges due on free workers (none once Halted), judges the
  // tries that ended and plans their next. True when one of them moved.
  bool Step(ISplitLender& Lender, bool Halted);
  // No try is under way and none will start: End tells the outcome.
  bool Settled() const;
  TEnd End() const;
  int64_t Length() const { return length_; }
  // The bytes held: of all ranges, and for OneConnection those from
  // byte 0 to where the first try's range has got.
  int64_t Held() const;
  int64_t FirstHeld() const;
  // Of those, the bytes an earlier run held that this one kept (a plan
  // resumed).
  int64_t EarlierBytes() const;
  int WriteError() const;
  // The most tries a range made beyond its first (for the failure words),
  // and the tries again of all ranges so far.
  int32_t Retries() const;
  int32_t TriesAgain() const { return tries_again_; }
  // Each range's bytes held, for a record of the download.
  TRangePlan Progress() const;

 private:
  struct TRange;
  // The bytes of one range into the file at their offset.
  class TRangeSink final : public IBodySink {
   public:
    TRangeSink(TSplitFetch& Split, TRange& Range) : split_(Split), range_(Range) {}
    bool Begin() override { return true; }
    // The first try of a plan resumed continues its range.
    bool Resume(int64_t Offset) override { return split_.Continues(range_, Offset); }
    bool Write(const uint8_t* Data, size_t Size) override { return split_.WriteRange(range_, Data, Size); }
    // Cut at its end, or dropped with the split: no failure of the fetch.
    bool Sated() const override { return split_.Sated(range_); }

   private:
    TSplitFetch& split_;
    TRange& range_;
  };
  // How the answer to a range's try was taken.
  enum class TVerdict : uint8_t { None, Read, Retry, Wrong, Dropped };
  enum class TState : uint8_t { Waiting, Running, Done, Failed };
  struct TRange {
    TRange(TSplitFetch& Split, TRangeProgress Planned) : Part(Planned), Sink(Split, *this) {}
    // Under mu_: written by the worker that fetches it.
    TRangeProgress Part;
    bool Cut = false;        // its sink took no more: the first connection passed its end
    bool Cancelled = false;  // dropped: its sink takes nothing
    TVerdict Verdict = TVerdict::None;
    int64_t AskedFrom = 0;    // the first byte its try asked for
    int64_t HeldAtStart = 0;  // Part.Held as that try started
    int64_t Recorded = 0;     // Part.Held as the part's record last took it
    // The run's alone.
    TState State = TState::Waiting;
    bool ByFirstTry = false;  // the URL's first try fetches it
    int32_t Worker = -1;
    bool Lent = false;
    int32_t Retries = 0;  // --retry: its tries beyond the first
    int32_t Shorts = 0;   // without --retry: its tries again after a short body
    std::chrono::steady_clock::time_point RetryAt;
    // Moved out by the try's finish on the worker's thread, read once Done.
    TResponse Response;
    bool Kept = false;
    std::atomic<bool> TryDone{false};
    TRangeSink Sink;
  };

  // The ranges made from Plan, the first not whole read by the first try.
  void Start(const TRangePlan& Plan, int64_t Length, int Fd, TFileSink& Sink, TVisitor& Visitor);
  // A plan resumed: the answer is the rest of the body from its first
  // range not whole, as the visitor joins it.
  bool ContinuesResumed(const TVisitor& Visitor) const;
  bool Continues(TRange& Range, int64_t Offset);
  bool WriteRange(TRange& Range, const uint8_t* Data, size_t Size);
  // Its sink took no more for the plan, not for a write that failed.
  bool Sated(const TRange& Range) const;
  // The part's record (-C -) names each range's bytes now.
  void Record();
  TRangePlan RecordedPlan() const;  // mu_ held
  // A range's answer, on its worker: read it, or why not.
  bool Check(TRange& Range, const TResponse& Response);
  // A range was answered otherwise: the split goes (mu_ held).
  void Unsplit();
  void StartRange(TRange& Range, ISplitLender& Lender, int32_t Worker, bool Lent);
  void RangeEnded(TRange& Range, ISplitLender& Lender);
  // A range's try ended short of its end: again after a pause, or failed.
  void PlanAgain(TRange& Range, ISplitLender& Lender);

  const TSplitRequest request_;
  const TSplitRules rules_;
  TWakeSignal* const wake_;
  std::atomic<bool> started_{false};
  int fd_ = -1;                // the sink's file, written at offsets
  TPartFile* part_ = nullptr;  // its part (-C -), whose record the ranges keep
  std::mutex record_mu_;       // one record written at a time, in the order taken
  int64_t length_ = 0;
  int64_t earlier_ = 0;  // a plan resumed: the bytes it held
  std::chrono::steady_clock::time_point began_;
  // Set before started_; the ranges' parts under mu_.
  std::vector<std::unique_ptr<TRange>> ranges_;
  TRange* first_ = nullptr;  // the first try's range
  mutable std::mutex mu_;
  bool unsplit_ = false;        // under mu_
  bool extended_ = false;       // under mu_: the first connection reads the whole body
  bool first_running_ = false;  // under mu_
  bool first_ended_ = false;    // the first try is over
  int write_error_ = 0;         // under mu_
  bool own_busy_ = true;        // the URL's worker fetches a range (first the first try)
  bool halted_ = false;
  int32_t tries_again_ = 0;
};

}  // namespace pixreel
