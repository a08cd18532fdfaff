// One body over several connections at once (--split): the plan from the
// first answer, the ranges' tries on lent workers, and the file written at
// each range's offsets.
#include "app/run/url/split_fetch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "base/text.h"
#include "engine/http/status_codes.h"

namespace pixreel {

namespace {

// Without --retry a range that ends short goes again while it gets
// further, at most this many times, after a pause that doubles from the
// first to the last: as a URL's short body does.
constexpr int32_t kMaxShortTries = 20;
constexpr double kFirstShortPause = 0.1;
constexpr double kLastShortPause = 2.0;

double Doubled(double First, int32_t Step, double Last) {
  return std::min(Last, First * std::ldexp(1.0, Step));
}

// Size bytes at offset At of Fd. 0 or the errno value.
int PutAt(int Fd, const uint8_t* Data, size_t Size, int64_t At) {
  while (Size > 0) {
    const ssize_t n = ::pwrite(Fd, Data, Size, At);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    Data += n;
    Size -= static_cast<size_t>(n);
    At += n;
  }
  return 0;
}

}  // namespace

TSplitFetch::TSplitFetch(TSplitRequest Request, TSplitRules Rules, TWakeSignal* Wake)
    : request_(std::move(Request)), rules_(Rules), wake_(Wake) {}

bool TSplitFetch::Begin(TVisitor& Visitor, TFileSink& Sink) {
  const TResponse& answer = Visitor.FResponse;
  // Bytes as sent are the bytes kept only without a coding; a chunked body
  // has no length to plan by.
  if (answer.Coded || answer.Chunked) return false;
  const bool resumed = !request_.Resumed.empty() && answer.Partial();
  const int64_t length = resumed ? request_.Resumed.back().End + 1 : answer.ContentLength;
  if (resumed ? !ContinuesResumed(Visitor)
              : answer.StatusCode != 200 || !answer.RangesOffered ||
                    !WorthSplitting(length, rules_.Split, rules_.MinSize))
    return false;
  // Past --max-filesize the plain path refuses the body by its length.
  if (rules_.MaxSize > 0 && length > rules_.MaxSize) return false;
  // A file that cannot be made at its length (a full disk) is no reason
  // to fail here: the plain path tries, and says why. A 200 to a plan
  // resumed is another body: planned anew.
  const int fd = resumed ? Sink.PlacedWhole() : Sink.PlaceWhole(length);
  if (fd < 0) return false;
  Start(resumed ? request_.Resumed : PlanRanges(length, rules_.Split, rules_.MinSize), length, fd, Sink,
        Visitor);
  return true;
}

bool TSplitFetch::ContinuesResumed(const TVisitor& Visitor) const {
  const TRangePlan& plan = request_.Resumed;
  const auto first =
      std::find_if(plan.begin(), plan.end(), [](const TRangeProgress& r) { return !r.Whole(); });
  if (first == plan.end()) return false;
  const TResponse& answer = Visitor.FResponse;
  const int64_t length = plan.back().End + 1;
  const int64_t from = first->Next();
  // The part the visitor joins (the start asked for, the total, no other
  // tag than If-Range's), and all of the rest of the body.
  const bool other_tag =
      Visitor.FIfRange.starts_with('"') && !answer.ETag.empty() && answer.ETag != Visitor.FIfRange;
  return !other_tag && Visitor.FRangeFrom == from && answer.RangeStart == from &&
         answer.RangeEnd == length - 1 && answer.RangeTotal == length &&
         answer.ContentLength == length - from;
}

void TSplitFetch::Start(const TRangePlan& Plan, int64_t Length, int Fd, TFileSink& Sink, TVisitor& Visitor) {
  fd_ = Fd;
  part_ = Sink.PartInPlace();
  length_ = Length;
  earlier_ = HeldBytes(Plan);
  began_ = std::chrono::steady_clock::now();
  for (const TRangeProgress& part : Plan) {
    ranges_.push_back(std::make_unique<TRange>(*this, part));
    TRange& range = *ranges_.back();
    range.Recorded = part.Held;
    if (part.Whole())
      range.State = TState::Done;
    else if (!first_)
      first_ = &range;
  }
  TRange& first = *first_;
  first.State = TState::Running;
  first.Worker = request_.Worker;
  first.ByFirstTry = true;
  first.AskedFrom = first.Part.Next();
  first.HeldAtStart = first.Part.Held;
  first_running_ = true;
  Visitor.FBodySink = &first.Sink;
  // The plan is in the part's record before a byte of it.
  if (part_) Record();
  started_.store(true, std::memory_order_release);
  // The run starts the other ranges now, not at its next round.
  if (wake_) wake_->Set();
}

void TSplitFetch::FirstEnded() {
  std::lock_guard<std::mutex> lock(mu_);
  first_running_ = false;
  first_ended_ = true;
}

bool TSplitFetch::Step(ISplitLender& Lender, bool Halted) {
  halted_ = Halted;
  bool moved = false;
  for (const std::unique_ptr<TRange>& range : ranges_) {
    TRange& r = *range;
    if (r.State != TState::Running) continue;
    if (r.ByFirstTry ? first_ended_ : r.TryDone.load(std::memory_order_acquire)) {
      RangeEnded(r, Lender);
      moved = true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (halted_ || unsplit_ || write_error_ != 0) return moved;
  }
  const auto now = std::chrono::steady_clock::now();
  for (const std::unique_ptr<TRange>& range : ranges_) {
    TRange& r = *range;
    if (r.State != TState::Waiting || r.RetryAt > now) continue;
    // The URL's own worker first, once its first try is over (and no URL
    // queued behind it has taken it), then one the run lends.
    const int32_t own = request_.Worker;
    int32_t worker = -1;
    bool lent = false;
    if (!own_busy_ && Lender.WorkerAt(own).Idle() && Lender.MayConnect(request_.Host, own)) {
      worker = own;
    } else {
      worker = Lender.LendWorker(request_.Host);
      lent = true;
    }
    if (worker < 0) break;
    StartRange(r, Lender, worker, lent);
    moved = true;
  }
  return moved;
}

void TSplitFetch::StartRange(TRange& Range, ISplitLender& Lender, int32_t Worker, bool Lent) {
  int64_t from;
  {
    std::lock_guard<std::mutex> lock(mu_);
    from = Range.AskedFrom = Range.Part.Next();
    Range.HeldAtStart = Range.Part.Held;
    Range.Verdict = TVerdict::None;
  }
  Range.State = TState::Running;
  Range.Worker = Worker;
  Range.Lent = Lent;
  if (!Lent) own_busy_ = true;
  Range.TryDone.store(false, std::memory_order_relaxed);
  Lender.Connecting(request_.Host, Worker, request_.Number);
  std::vector<std::string> headers = request_.Headers;
  headers.push_back("Range: bytes=" + IntToStr(static_cast<long long>(from)) + "-" +
                    IntToStr(static_cast<long long>(Range.Part.End)));
  auto start = [this, &Range, headers = std::move(headers)](TVisitor& visitor) mutable {
    visitor.FBodySink = &Range.Sink;
    visitor.FRangeFrom = -1;
    visitor.FRangeTotal = -1;
    visitor.SetReferer(request_.Referer);
    visitor.FExtraHeaders = std::move(headers);
    visitor.FProxy = request_.Proxy;
    visitor.OnHeaders = [this, &Range](TVisitor* v, bool& accept) {
      if (!Check(Range, v->FResponse)) accept = false;
    };
  };
  auto finish = [&Range](TVisitor& visitor) {
    Range.Response = std::move(visitor.FResponse);
    visitor.FResponse = TResponse{};
    Range.Kept = visitor.KeepsConnection();
    visitor.FBodySink = nullptr;
    visitor.OnHeaders = nullptr;
    visitor.FExtraHeaders.clear();
  };
  Lender.WorkerAt(Worker).Get({request_.Url, std::move(start), std::move(finish), &Range.TryDone});
}

bool TSplitFetch::Check(TRange& Range, const TResponse& Response) {
  std::lock_guard<std::mutex> lock(mu_);
  if (unsplit_ || Range.Cancelled || write_error_ != 0) {
    Range.Verdict = TVerdict::Dropped;
    return false;
  }
  // The part asked for, and no other: its first and last byte, the total
  // of the first answer, as many bytes as that, as sent.
  const int64_t want = Range.Part.End - Range.AskedFrom + 1;
  if (Response.Partial() && !Response.Coded && Response.RangeStart == Range.AskedFrom &&
      Response.RangeEnd == Range.Part.End && Response.RangeTotal == length_ &&
      Response.ContentLength == want) {
    Range.Verdict = TVerdict::Read;
    return true;
  }
  // No answer (a head cut before its status line), or a server past its
  // load: the range may come on another try (--retry).
  if (!Response.HasStatus()) return false;
  if (IsRetryStatus(Response.StatusCode)) {
    Range.Verdict = TVerdict::Retry;
    return false;
  }
  // A 200 (ranges not served after all), another part, a coding, an error
  // page: the server does not serve these ranges, so none is joined.
  Range.Verdict = TVerdict::Wrong;
  Unsplit();
  return false;
}

void TSplitFetch::Unsplit() {
  unsplit_ = true;
  // The first answer is the whole body (or the rest of it): its
  // connection, while it still reads, reads on to the end.
  TRange& first = *first_;
  if (first_running_ && first.ByFirstTry && !first.Cut && !first.Cancelled) {
    first.Part.End = length_ - 1;
    extended_ = true;
  }
  for (const std::unique_ptr<TRange>& range : ranges_)
    if (!extended_ || range.get() != &first) range->Cancelled = true;
}

bool TSplitFetch::Continues(TRange& Range, int64_t Offset) {
  std::lock_guard<std::mutex> lock(mu_);
  return !Range.Cancelled && Offset == Range.Part.Next();
}

bool TSplitFetch::WriteRange(TRange& Range, const uint8_t* Data, size_t Size) {
  size_t n;
  int64_t at;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (Range.Cancelled || write_error_ != 0) return false;
    // The first connection reads the whole body: past its range it is cut.
    const int64_t room = std::max<int64_t>(0, Range.Part.End + 1 - Range.Part.Next());
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Size), room));
    if (n < Size) Range.Cut = true;
    at = Range.Part.Next();
  }
  const int err = PutAt(fd_, Data, n, at);
  bool record = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (err != 0) {
      // A full disk takes no other range either.
      if (write_error_ == 0) write_error_ = err;
      for (const std::unique_ptr<TRange>& range : ranges_) range->Cancelled = true;
      return false;
    }
    Range.Part.Held += static_cast<int64_t>(n);
    // The bytes are in the file before the record names them.
    if (part_ && (Range.Part.Held - Range.Recorded >= TPartFile::kRecordStep || Range.Part.Whole())) {
      Range.Recorded = Range.Part.Held;
      record = true;
    }
  }
  if (record) Record();
  return n == Size;
}

bool TSplitFetch::Sated(const TRange& Range) const {
  std::lock_guard<std::mutex> lock(mu_);
  return write_error_ == 0 && (Range.Cut || Range.Cancelled);
}

void TSplitFetch::Record() {
  // Written in the order taken: a late writer never puts back an older one.
  std::lock_guard<std::mutex> order(record_mu_);
  TRangePlan plan;
  {
    std::lock_guard<std::mutex> lock(mu_);
    plan = RecordedPlan();
  }
  // One that cannot be written costs only the resume.
  (void)part_->HeldInRanges(RangeSpans(plan), HeldSpans(plan));
}

TRangePlan TSplitFetch::RecordedPlan() const {
  // The first try reads the rest of the body alone: one range, held from
  // byte 0 to where it has got.
  if (extended_) return {{.Start = 0, .End = length_ - 1, .Held = first_->Part.Next()}};
  TRangePlan plan;
  plan.reserve(ranges_.size());
  for (const std::unique_ptr<TRange>& range : ranges_) plan.push_back(range->Part);
  return plan;
}

void TSplitFetch::RangeEnded(TRange& Range, ISplitLender& Lender) {
  // The first try's connection is the run's own to count (its try ended
  // as any URL's does).
  if (!Range.ByFirstTry) Lender.Disconnected(request_.Host, Range.Worker, Range.Kept);
  if (Range.Lent)
    Lender.GiveBack(Range.Worker);
  else
    own_busy_ = false;
  Range.Worker = -1;
  Range.Lent = false;
  const bool first_try = Range.ByFirstTry;
  Range.ByFirstTry = false;
  bool whole;
  bool dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    whole = Range.Part.Whole();
    dropped = Range.Cancelled || unsplit_ || write_error_ != 0 || Range.Verdict == TVerdict::Dropped ||
              Range.Verdict == TVerdict::Wrong;
    // The first connection that read the whole body ends the split with it.
    if (first_try && extended_) dropped = true;
  }
  // A try's end is in the part's record, however it ended.
  if (part_) {
    bool changed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      changed = Range.Recorded != Range.Part.Held;
      Range.Recorded = Range.Part.Held;
    }
    if (changed) Record();
  }
  if (whole && !dropped) {
    Range.State = TState::Done;
    return;
  }
  if (dropped) {
    Range.State = TState::Failed;
    return;
  }
  PlanAgain(Range, Lender);
}

void TSplitFetch::PlanAgain(TRange& Range, ISplitLender& Lender) {
  Range.State = TState::Failed;
  if (halted_) return;
  bool progressed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    progressed = Range.Part.Held > Range.HeldAtStart;
  }
  double wait;
  if (rules_.Retries) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    const bool out_of_time = rules_.RetryMaxTime > 0 && elapsed >= rules_.RetryMaxTime;
    if (Range.Retries >= *rules_.Retries || out_of_time) return;
    wait = Doubled(1.0, std::min(Range.Retries, 6), 60.0);
    if (const std::optional<double> after = Range.Response.RetryDelay(std::time(nullptr)))
      wait = std::min(600.0, *after);
    if (rules_.RetryMaxTime > 0) wait = std::min(wait, rules_.RetryMaxTime - elapsed);
    ++Range.Retries;
  } else {
    // A range that made no progress would make none again.
    if (!progressed || Range.Shorts >= kMaxShortTries) return;
    wait = Doubled(kFirstShortPause, Range.Shorts, kLastShortPause);
    ++Range.Shorts;
  }
  Range.State = TState::Waiting;
  ++tries_again_;
  const auto now = std::chrono::steady_clock::now();
  Range.RetryAt = Lender.PassRetryWait(wait)
                      ? now
                      : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(wait));
}

bool TSplitFetch::Settled() const {
  if (!Started()) return false;
  for (const std::unique_ptr<TRange>& range : ranges_)
    if (range->State == TState::Running) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (halted_ || unsplit_ || write_error_ != 0) return true;
  return std::none_of(ranges_.begin(), ranges_.end(),
                      [](const std::unique_ptr<TRange>& r) { return r->State == TState::Waiting; });
}

TSplitFetch::TEnd TSplitFetch::End() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (write_error_ != 0) return TEnd::WriteFailed;
  if (unsplit_) return extended_ ? TEnd::OneConnection : TEnd::FromStart;
  const bool whole = std::all_of(ranges_.begin(), ranges_.end(),
                                 [](const std::unique_ptr<TRange>& r) { return r->State == TState::Done; });
  return whole ? TEnd::Whole : TEnd::Incomplete;
}

int64_t TSplitFetch::Held() const {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t held = 0;
  for (const std::unique_ptr<TRange>& range : ranges_) held += range->Part.Held;
  return held;
}

int64_t TSplitFetch::FirstHeld() const {
  std::lock_guard<std::mutex> lock(mu_);
  return first_ ? first_->Part.Next() : 0;
}

int64_t TSplitFetch::EarlierBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!first_) return 0;
  return extended_ ? first_->Part.Start + first_->HeldAtStart : earlier_;
}

int TSplitFetch::WriteError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return write_error_;
}

int32_t TSplitFetch::Retries() const {
  int32_t most = 0;
  for (const std::unique_ptr<TRange>& range : ranges_) most = std::max(most, range->Retries);
  return most;
}

TRangePlan TSplitFetch::Progress() const {
  std::lock_guard<std::mutex> lock(mu_);
  TRangePlan plan;
  for (const std::unique_ptr<TRange>& range : ranges_) plan.push_back(range->Part);
  return plan;
}

}  // namespace pixreel
