// One URL of the run: its tries (redirects, retries, resumes) on the
// worker it holds, and its end (the body kept or dropped).
#include "app/run/url/url_fetch.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>

#include "base/codepage.h"
#include "base/root.h"
#include "base/shown_text.h"
#include "base/text.h"
#include "engine/http/extra_headers.h"
#include "engine/http/status_codes.h"
#include "engine/http/uri_reference.h"

namespace pixreel {

namespace {

// --per-host auto: the tries a URL is made again for an overloaded host,
// beyond which it fails as without auto.
constexpr int32_t kMaxOverloadRetries = 10;
// Without --retry: the fetches of a URL whose body keeps ending short, and
// the pause before each fetch again, doubling from the first to the last.
constexpr int32_t kMaxShortFetches = 20;
constexpr double kFirstShortPause = 0.1;
constexpr double kLastShortPause = 2.0;

// First doubled Step times, at most Last: a pause before another try.
double Doubled(double First, int32_t Step, double Last) {
  return std::min(Last, First * std::ldexp(1.0, Step));
}

// -C -, on the worker's thread once a head is read: a body from byte 0
// gives the part's record its facts. An answer that is none of the body
// (an error page, a redirect) or one whose bytes a range cannot count (a
// coding) leaves the part as it is and goes elsewhere; a part continued
// (206) or complete (416) keeps the facts it has.
void NotePartHead(TFileSink& Sink, const TResponse& Response) {
  if (!Sink.HasPart() || Response.Partial() || Response.RangeNotSatisfiable()) return;
  if (Response.StatusCode != 200 || Response.Coded) return Sink.LeavePart();
  Sink.SetPartFacts(
      {.Length = Response.ContentLength, .ETag = Response.ETag, .LastModified = Response.LastModifiedText});
}

}  // namespace

TUrlFetch::TUrlFetch(const TUrlContext& Context, IUrlSchedule& Schedule, int64_t Number, std::string Url,
                     std::string NumberText)
    : context_(Context), schedule_(Schedule) {
  job_.Number = Number;
  job_.Url = std::move(Url);
  job_.Fields.Number = std::move(NumberText);
}

bool TUrlFetch::KnownBeforeFetch() {
  TUrlJob& job = job_;
  job.Result.Number = job.Number;
  job.Result.Url = job.Url;
  // Names are file-system bytes (UTF-8) whatever the code page of the URL;
  // bytes given percent-encoded are taken as they are.
  job.Host = TVisitor::SplitUrl(job.Url).Host;
  job.Fields.Name = UrlName(CpToUtf8(job.Url));
  job.Fields.Host = CpToUtf8(job.Host);
  // Known before the fetch: the file is there, or the archive holds the URL.
  const TOutputName& name = *context_.OutputName;
  std::optional<std::string> existing;
  if (context_.Archive && context_.Archive->Contains(job.Url))
    existing = context_.Archive->SavedName(job.Url);
  else if (Options().SkipExisting)
    existing = name.Existing(context_.Folder, job.Fields, context_.ContentTypes->Known(Options().Sniff));
  if (!existing) {
    if (Options().SkipExisting) job.NameKey = name.Key(job.Fields);
    return false;
  }
  job.Result.Outcome = TUrlOutcome::Skipped;
  if (!existing->empty()) job.Result.File = *existing;
  job.State = TUrlJob::TState::Ended;
  return true;
}

void TUrlFetch::Take(int32_t Index, TVisitorThread& Worker, TFileSink& Sink) {
  job_.Worker = Index;
  worker_ = &Worker;
  sink_ = &Sink;
  job_.Hop = job_.Url;
  job_.Hops = {{HopKey(job_.Url)}};
  job_.Referer = Options().Referer;
  job_.Started = std::chrono::steady_clock::now();
}

bool TUrlFetch::StartTry(bool Queued, const std::function<void()>& OnStart) {
  TUrlJob& job = job_;
  TFileSink& sink = *sink_;
  // A short body goes on where it ended when the server offers ranges;
  // every other fetch starts its body afresh, also one that fails before
  // any body arrives.
  const bool resume =
      Options().ContinueAt && job.Ranges && !job.ResumeRefused && !sink.Failed() && sink.Size() > 0;
  if (!resume) sink.Discard();
  sink.SetPlace(context_.OutputName->Folder(job.Fields));
  job.RetryFor = {};
  job.Answer.reset();
  job.Load = TUrlJob::TLoad::Unknown;
  // The visitor's fields are set on the worker's thread, as the try
  // starts: a queued try's visitor is still busy with another URL.
  int64_t range_from = resume ? sink.Size() : -1;
  int64_t range_total = resume ? job.Total : -1;
  std::string if_range;
  TRangePlan plan;
  if (Options().ContinueAt && !resume) TakePart(range_from, range_total, if_range, plan);
  // The user's credentials go to the origin of the URL they came with,
  // not to another one a redirect names.
  std::vector<std::string> headers = TVisitor::OriginOf(job.Hop) == TVisitor::OriginOf(job.Url)
                                         ? Options().Headers
                                         : WithoutCredentials(Options().Headers);
  TProxySettings proxy = ProxyFor(*context_.ProxyRules, job.Hop);
  // A body continued on one connection is not split; a part (-C -) of
  // ranges goes on as them.
  split_ = resume || (range_from >= 0 && plan.empty()) ? nullptr : MaySplit(headers, proxy, std::move(plan));
  auto start = [this, &sink, range_from, range_total, if_range = std::move(if_range), referer = job.Referer,
                headers = std::move(headers), proxy = std::move(proxy), split = split_.get(),
                OnStart](TVisitor& visitor) mutable {
    if (OnStart) OnStart();
    visitor.FBodySink = &sink;
    visitor.FRangeFrom = range_from;
    visitor.FRangeTotal = range_total;
    visitor.FIfRange = std::move(if_range);
    visitor.SetReferer(referer);
    visitor.FExtraHeaders = std::move(headers);
    visitor.FProxy = std::move(proxy);
    // Once the head is read: the answer, recorded for the run, and a
    // redirect followed or a status refused has no body worth reading.
    visitor.OnHeaders = [&answer = job_.Answer, policy = context_.Policy, split, &sink](TVisitor* v,
                                                                                        bool& accept) {
      answer = AnswerTo(policy, v->FResponse);
      NotePartHead(sink, v->FResponse);
      if (answer->SkipsBody())
        accept = false;
      else if (split)
        (void)split->Begin(*v, sink);
    };
  };
  // What the run reads of the try, moved out before the visitor goes on.
  auto finish = [this, range_from](TVisitor& visitor) {
    outcome_.Response = std::move(visitor.FResponse);
    visitor.FResponse = TResponse{};
    outcome_.HasError = visitor.FHasError;
    outcome_.CookieText = visitor.FCookieText;
    outcome_.RangeFrom = range_from;
    outcome_.KeepsConnection = visitor.KeepsConnection();
    visitor.FBodySink = nullptr;
    visitor.OnHeaders = nullptr;
    visitor.FRangeFrom = -1;
    visitor.FRangeTotal = -1;
    visitor.FIfRange.clear();
  };
  context_.Cookies->GiveFor(job.Hop, *Visitor().FCookieJar);
  try_done_.store(false, std::memory_order_relaxed);
  job.State = TUrlJob::TState::Fetching;
  TVisitorThread::TCommand command{job.Hop, std::move(start), std::move(finish), &try_done_};
  queued_ = Queued;
  if (Queued) return worker_->Queue(std::move(command));
  worker_->Get(std::move(command));
  return true;
}

const TAnswer& TUrlFetch::SettleAnswer() {
  if (!job_.Answer) job_.Answer = AnswerTo(context_.Policy, outcome_.Response);
  return *job_.Answer;
}

double TUrlFetch::RetryElapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - job_.Started).count() +
         job_.SkippedWait;
}

void TUrlFetch::AfterTry() {
  // The first try was the split's first range: the others decide.
  if (Splits()) {
    split_->FirstEnded();
    job_.State = TUrlJob::TState::Splitting;
    return;
  }
  split_.reset();
  Move(Judge());
}

void TUrlFetch::WaitOver(std::chrono::steady_clock::time_point Now) {
  if (job_.State == TUrlJob::TState::RetryWait && Now >= job_.RetryAt) job_.State = TUrlJob::TState::Ready;
}

void TUrlFetch::WaitSkipped() {
  job_.SkippedWait += job_.Wait;
  job_.State = TUrlJob::TState::Ready;
}

void TUrlFetch::Halt() { Move(TTurn::Halted); }

bool TUrlFetch::Unqueue() {
  if (!queued_ || job_.State != TUrlJob::TState::Fetching || !worker_->Unqueue(&try_done_)) return false;
  sink_->Discard();
  EndPart(true);
  return true;
}

TUrlFetch::TTurn TUrlFetch::Judge() {
  TUrlJob& job = job_;
  const TResponse& response = outcome_.Response;
  const TAnswer& answer = SettleAnswer();
  // Past --max-filesize, or past the bound of inflation: another try would
  // come to the same.
  if (sink_->TooLarge() || response.Body == TBodyEnd::InflatedTooFar) {
    job.Failure =
        UrlFailure(sink_->TooLarge() ? TUrlFailureKind::FileTooLarge : TUrlFailureKind::InflatesTooFar);
    return TTurn::Failed;
  }
  // A body the disk would not take is a failed save: fetching it again
  // would not mend that.
  if (sink_->Failed()) return TTurn::SaveFailed;
  const bool timed_out = response.TimedOut();
  if (answer.Redirect && !timed_out) return FollowRedirect();
  if (response.Body == TBodyEnd::RangeRefused) return StartOver();
  NoteRanges();
  if (outcome_.RangeFrom >= 0 && response.RangeNotSatisfiable()) {
    const int64_t total = response.RangeTotal;
    job.Complete = total < 0 || total == sink_->Size();
    if (job.Complete) return TTurn::Answered;
    job.Failure = StatusFailure(response.StatusCode);
    // The body the server has is not the one a part holds the start of.
    sink_->Discard();
    EndPart(false);
    return TTurn::Failed;
  }
  // A body refused for its status is not short: it was never read. Bytes
  // as received, not as decoded (TBodyEnd::Short): a coded body may inflate
  // to less than its announced length and must not be fetched for ever.
  const bool short_body = response.Body == TBodyEnd::Short && !answer.StatusFails;
  if (RetryOverloaded(timed_out)) return TTurn::Overloaded;
  if (!Options().Retries) return AgainWhileShort(timed_out, short_body);
  return PlanRetry(timed_out, short_body);
}

void TUrlFetch::Move(TTurn Why) {
  switch (Why) {
    case TTurn::Redirect:
      job_.State = TUrlJob::TState::Ready;
      return;
    case TTurn::FromStart:
    case TTurn::Overloaded:
    case TTurn::ShortBody:
    case TTurn::Retry:
      return TryAgain(Why);
    case TTurn::Answered:
    case TTurn::Failed:
    case TTurn::SaveFailed:
    case TTurn::Halted:
    case TTurn::Stalled:
    case TTurn::OutOfTries:
      End();
      return KeepOrDrop();
  }
}

void TUrlFetch::TryAgain(TTurn Why) {
  Memo(" Retry...");
  // A part that did not fit goes again at once, and so does an overloaded
  // host's URL with no back-off (its host's smaller cap is one).
  if (Why == TTurn::FromStart || (Why == TTurn::Overloaded && job_.Wait <= 0)) {
    job_.State = TUrlJob::TState::Ready;
    return;
  }
  // The run's wait serves the view meanwhile, and a stop ends it.
  using namespace std::chrono;
  job_.RetryAt = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(job_.Wait));
  job_.State = TUrlJob::TState::RetryWait;
}

TUrlFetch::TTurn TUrlFetch::FollowRedirect() {
  TUrlJob& job = job_;
  std::string next = ResolveReference(job.Hop, outcome_.Response.Location);
  if (const TUrlFailureKind refused = RedirectRefused(next); refused != TUrlFailureKind::None) {
    job.Failure = UrlFailure(refused);
    return TTurn::Failed;
  }
  job.Hops.push_back({HopKey(next)});
  Memo(" Redirect: " + next);
  if (Options().AutoReferer) job.Referer = RefererFor(job.Hop, next);
  job.Hop = std::move(next);
  job.Host = TVisitor::SplitUrl(job.Hop).Host;
  job.Ranges = false;
  job.LastEnd = -1;
  return schedule_.Halted() ? TTurn::Halted : TTurn::Redirect;
}

TUrlFailureKind TUrlFetch::RedirectRefused(const std::string& Next) {
  using K = TUrlFailureKind;
  if (static_cast<int32_t>(job_.Hops.size()) - 1 >= Options().MaxRedirects) return K::TooManyRedirects;
  // Any other scheme would be fetched as plain HTTP (ftp, gopher), or
  // from no host at all (file).
  if (!HasHttpScheme(Next)) return K::RedirectScheme;
  // A reference whose path starts with "//" resolves to one without an
  // authority ("http:/.//x"): there is no host to ask.
  if (!HasHost(Next)) return K::RedirectNoHost;
  // The same URL again is a loop only when its request would be the same
  // as before: a server that sets a cookie and sends the client back (a
  // session) answers the next request otherwise.
  job_.Hops.back().Cookies = std::hash<std::string>{}(outcome_.CookieText);
  const uint64_t next_key = HopKey(Next);
  std::optional<size_t> cookies_now;
  for (const TUrlJob::THop& hop : job_.Hops) {
    if (hop.Url != next_key) continue;
    if (!cookies_now) cookies_now = std::hash<std::string>{}(Visitor().CookiesFor(Next));
    if (hop.Cookies == *cookies_now) return K::RedirectLoop;
  }
  return K::None;
}

TUrlFetch::TTurn TUrlFetch::StartOver() {
  // A part that does not continue the bytes held (another start, another
  // total, no Content-Range) is never joined. The URL starts again from
  // its first byte, without a range from then on, while a try is left:
  // under --retry one of its tries, without it the one fetch from the
  // start after which a short body fails (AgainWhileShort), so the loop
  // ends.
  TUrlJob& job = job_;
  job.ResumeRefused = true;
  const std::optional<int32_t>& retries = Options().Retries;
  const double max_time = Options().RetryMaxTime;
  const bool try_left = !retries || (job.Retries < *retries && (max_time <= 0 || RetryElapsed() < max_time));
  if (!try_left || schedule_.Halted()) {
    job.Failure = GaveUp(UrlFailure(TUrlFailureKind::CannotResume), job.Retries);
    return try_left ? TTurn::Halted : TTurn::OutOfTries;
  }
  if (retries) ++job.Retries;
  return TTurn::FromStart;
}

void TUrlFetch::TakePart(int64_t& FromByte, int64_t& Total, std::string& IfRange, TRangePlan& Plan) {
  TUrlJob& job = job_;
  auto part = std::make_unique<TPartFile>(sink_->PlaceDir(), job.Url);
  const std::string path = part->Path();
  // What a part holds is asked for on the URL's first try (an earlier
  // run's bytes), again after an answer that was no body while an earlier
  // run's are there, and as a short body's would be (the server offered
  // ranges); never once a part did not fit.
  TPartFile::TFound found;
  if (!job.ResumeRefused && (!part_told_ || job.Ranges || job.EarlierBytes > 0)) found = part->Find();
  // A part of ranges (--split) whose plan does not fit its length is no
  // record to go by; with --split the ranges go on, without it the bytes
  // from byte 0 do, as one body.
  if (!found.Ranges.empty()) {
    Plan = PlanOfRecord(found.Ranges, found.Spans, found.Length);
    if (Plan.empty()) found = {};
    if (Options().Split <= 1 || split_refused_) Plan.clear();
  }
  const int64_t earlier = Plan.empty() ? found.Held : HeldBytes(Plan);
  // Another writer has it: the body goes to an unnamed file, as without -C.
  if (!(Plan.empty() ? sink_->TakePart(std::move(part), found.Held)
                     : sink_->TakePartInRanges(std::move(part), found))) {
    job.PartDir.clear();
    Plan.clear();
    return;
  }
  job.PartDir = sink_->PlaceDir();
  job.EarlierBytes = part_told_ ? std::min(job.EarlierBytes, earlier) : earlier;
  if (!part_told_) schedule_.PartUnderWay(job, path);
  part_told_ = true;
  // Ranges are asked for from the first one not whole (found.Held), also
  // from byte 0, so that the validator is checked before any goes on.
  if (found.Held == 0 && Plan.empty()) return;
  FromByte = found.Held;
  Total = found.Length;
  job.Total = found.Length;
  IfRange = found.IfRange;
}

void TUrlFetch::EndPart(bool KeepIt) {
  TUrlJob& job = job_;
  if (job.PartDir.empty()) return;
  const TPartFile part(job.PartDir, job.Url);
  job.PartDir.clear();
  struct stat st {};
  const bool kept = KeepIt && ::lstat(part.Path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (!kept) part.Remove(true);
  schedule_.PartEnded(job, part.Path(), kept);
}

void TUrlFetch::NoteRanges() {
  const TResponse& response = outcome_.Response;
  // A range counts the bytes as sent, the file holds them decoded: only a
  // body without a content coding can be continued where the file ends.
  // Only a 200 or a joined part leaves the start of the body in the sink:
  // after any other answer (an error page) it holds nothing to continue.
  // A try without a status line leaves it as it was: the sink then holds
  // the body's start still, or nothing.
  if (response.Coded || (response.HasStatus() && !response.StartsBody()))
    job_.Ranges = false;
  else if (response.RangesOffered)
    job_.Ranges = true;
  // An answer from byte 0 tells the whole length that later parts must name.
  if (response.HasStatus() && response.BodyOffset == 0)
    job_.Total = response.Partial() ? response.RangeTotal : response.ContentLength;
  // A body from byte 0 owes nothing to an earlier run.
  if (response.HasStatus() && response.BodyOffset == 0 && response.StartsBody()) job_.EarlierBytes = 0;
}

TUrlFetch::TTurn TUrlFetch::AgainWhileShort(bool TimedOut, bool ShortBody) {
  if (TimedOut || !ShortBody) return TTurn::Answered;
  if (schedule_.Halted()) return TTurn::Halted;
  // Fetched from the start once a part did not fit: short again, it is
  // not fetched for ever.
  if (job_.ResumeRefused) {
    job_.Failure = UrlFailure(TUrlFailureKind::CannotResume);
    return TTurn::Failed;
  }
  // A server that cuts at the same byte again will not send more, and one
  // that cuts every time is not asked without end: the loop ends as a stop
  // ends it, the short body kept.
  TUrlJob& job = job_;
  const TResponse& response = outcome_.Response;
  const int64_t end_at = response.BodyOffset + response.BodyBytes;
  if (end_at == job.LastEnd) return TTurn::Stalled;
  if (++job.ShortFetches >= kMaxShortFetches) return TTurn::OutOfTries;
  job.LastEnd = end_at;
  job.Wait = Doubled(kFirstShortPause, job.ShortFetches - 1, kLastShortPause);
  return TTurn::ShortBody;
}

bool TUrlFetch::RetryOverloaded(bool TimedOut) {
  TUrlJob& job = job_;
  if (!Options().PerHostAuto) return false;
  const TResponse& response = outcome_.Response;
  const int32_t status = response.StatusCode;
  // A server past its connections answers 503 or 429, resets or closes a
  // connection it took before a byte of an answer, or refuses one while
  // others to it are open. What never reached a server (a URL refused, a
  // name not found, a TLS failure, a connect time-out) or a refusal with
  // nothing else open says nothing of its load: it fails as without auto.
  using T = TTransportFailure;
  const bool exchanged = response.Body != TBodyEnd::NoResponse;
  const bool no_answer = !response.HasStatus() && response.BodyBytes == 0 && !TimedOut &&
                         response.Transport != T::Tls &&
                         ((exchanged && !response.SocketFailed()) || response.Transport == T::Reset ||
                          (response.Transport == T::Refused && schedule_.OthersOpen(job.Host)));
  const bool overloaded = response.Overloaded() || no_answer;
  job.Load = overloaded             ? TUrlJob::TLoad::Overloaded
             : response.HasStatus() ? TUrlJob::TLoad::Clean
                                    : TUrlJob::TLoad::Unknown;
  // Bounded: a host that stays overloaded fails the URL as without auto.
  if (!overloaded || job.OverloadRetries >= kMaxOverloadRetries || schedule_.Halted()) return false;
  ++job.OverloadRetries;
  job.RetryFor =
      no_answer ? NoResponseOf(response, Options().ConnectTimeout, Options().MaxTime) : StatusFailure(status);
  // The host's smaller cap is the back-off; the server's Retry-After is
  // kept, and a URL refused again and again waits longer each time.
  job.Wait = ServerWaitOr(job.OverloadRetries == 1 ? 0.0 : Doubled(0.25, job.OverloadRetries - 2, 8.0));
  return true;
}

TUrlFetch::TTurn TUrlFetch::PlanRetry(bool TimedOut, bool ShortBody) {
  TUrlJob& job = job_;
  const TResponse& response = outcome_.Response;
  const int32_t status = response.StatusCode;
  // No status line and no body: nothing came that could be kept.
  const bool no_response = TimedOut || (!response.HasStatus() && response.BodyBytes == 0);
  TUrlFailure problem;
  if (no_response) {
    problem = NoResponseOf(response, Options().ConnectTimeout, Options().MaxTime);
  } else if (IsRetryStatus(status)) {
    problem = StatusFailure(status);
  } else if (ShortBody) {
    problem = UrlFailure(TUrlFailureKind::BodyIncomplete);
  }
  if (!problem) return TTurn::Answered;
  if (schedule_.Halted()) return TTurn::Halted;
  const int64_t end_at = response.BodyOffset + response.BodyBytes;
  // The same end twice: the server will not send more.
  if (ShortBody && end_at == job.LastEnd) {
    job.Failure = GaveUp(problem, job.Retries);
    return TTurn::Stalled;
  }
  job.LastEnd = ShortBody ? end_at : -1;
  bool out_of_time = false;
  const double wait = RetryWaitSeconds(job.Retries, out_of_time);
  if (job.Retries >= *Options().Retries || out_of_time) {
    // A status page is what the server answered: --fail decides on it.
    if (no_response || ShortBody) job.Failure = GaveUp(problem, job.Retries);
    return TTurn::OutOfTries;
  }
  ++job.Retries;
  job.RetryFor = problem;
  job.Wait = wait;
  return TTurn::Retry;
}

double TUrlFetch::RetryWaitSeconds(int32_t Retries, bool& OutOfTime) const {
  double wait = ServerWaitOr(Doubled(1.0, std::min(Retries, 6), 60.0));
  OutOfTime = false;
  if (Options().RetryMaxTime > 0) {
    const double elapsed = RetryElapsed();
    OutOfTime = elapsed >= Options().RetryMaxTime;
    wait = std::min(wait, Options().RetryMaxTime - elapsed);
  }
  return wait;
}

double TUrlFetch::ServerWaitOr(double Ours) const {
  if (auto after = outcome_.Response.RetryDelay(std::time(nullptr))) return std::min(600.0, *after);
  return Ours;
}

void TUrlFetch::End() { job_.State = TUrlJob::TState::Ended; }

void TUrlFetch::KeepOrDrop() {
  TUrlJob& job = job_;
  const TResponse& response = outcome_.Response;
  NoteLostResponse();
  // The server's bytes: shown escaped, kept as they came for the lookup.
  Memo("ContentType: " + ShownText(response.ContentType));
  job.Result.FinalUrl = job.Hop;
  job.Result.Status = response.StatusLine;
  job.Result.ContentType = response.ContentType;
  job.Result.StatusCode = response.StatusCode;
  if (std::optional<TDrop> drop = DropBeforeKeep()) return Drop(*drop);
  // A body the exchange did not end cleanly: kept as the plain run keeps
  // it, but the URL has failed; -f keeps nothing of it.
  std::optional<TUrlFailure> damaged;
  if (!job.Complete && outcome_.HasError && !sink_->Failed()) {
    damaged = DamageOf(response);
    // Under -C - a body not whole stays in its part for a next run: no
    // partial file ever has a final name.
    if (Options().FailOnHttpError || sink_->HasPart()) return Drop({"] Size=0", damaged});
  }
  Keep(damaged);
}

void TUrlFetch::NoteLostResponse() {
  if (job_.Failure || job_.Complete || sink_->Failed()) return;
  const TResponse& response = outcome_.Response;
  // A fetch cut short, one that got no response, a head past its bounds
  // or a switch to another protocol, or one whose connection failed (a
  // reset in the middle of the body, which the exchange drops but a sink
  // still holds) leaves nothing to keep, also not the parts of earlier
  // tries. A clean close is no failure: a body without a length ends so.
  if (response.TimedOut() || response.Body == TBodyEnd::HeadTooLarge || response.Body == TBodyEnd::Upgraded ||
      (!response.HasStatus() && response.BodyBytes == 0) || response.SocketFailed())
    job_.Failure = GaveUp(NoResponseOf(response, Options().ConnectTimeout, Options().MaxTime), job_.Retries);
}

std::optional<TUrlFetch::TDrop> TUrlFetch::DropBeforeKeep() const {
  const TUrlJob& job = job_;
  // A stop that cut the URL short is no failure of it.
  const bool stopped = schedule_.Stopped();
  // Ended while waiting for another try (a stop): the answer that made it
  // wait is not one to keep.
  if (job.RetryFor) return TDrop{"] Size=0", stopped ? std::nullopt : std::optional(job.RetryFor)};
  if (!job.Failure && !job.Complete && job.Answer && job.Answer->StatusFails) {
    const TUrlFailure status = StatusFailure(outcome_.Response.StatusCode);
    return TDrop{"] HTTP " + IntToStr(status.Code), GaveUp(status, job.Retries)};
  }
  if (job.Failure) return TDrop{"] Size=0", job.Failure};
  // An empty body is a failure of the URL as any other, but for a stop.
  if (!sink_->Failed() && sink_->Size() == 0)
    return TDrop{"] Size=0", stopped ? std::nullopt : std::optional(UrlFailure(TUrlFailureKind::EmptyBody)),
                 true};
  // --accept-type: a login page or an error page that answers 200 is no
  // file of the series (and, for --until-missing, a miss).
  if (!Options().AcceptTypes.empty() && !sink_->Failed()) {
    const std::string type =
        context_.ContentTypes->MediaType(outcome_.Response.ContentType, sink_->FirstBytes(), Options().Sniff);
    if (!MediaTypeMatches(Options().AcceptTypes, type)) {
      TUrlFailure unwanted = UrlFailure(TUrlFailureKind::UnwantedType);
      unwanted.Detail = type;
      unwanted.Expected = Options().AcceptTypes;
      return TDrop{"] Size=0", unwanted, true};
    }
  }
  return std::nullopt;
}

void TUrlFetch::Drop(const TDrop& What) {
  sink_->Discard();
  EndPart(!What.Unwanted);
  Memo(What.Line);
  if (What.Reason) schedule_.FailedLine(job_, FailureText(*What.Reason));
  job_.Result.Outcome = schedule_.Stopped() && !What.Reason ? TUrlOutcome::Stopped : TUrlOutcome::Failed;
  job_.Result.Reason = FailureText(What.Reason ? *What.Reason : UrlFailure(TUrlFailureKind::Stopped));
}

void TUrlFetch::Keep(const std::optional<TUrlFailure>& Damaged) {
  TUrlJob& job = job_;
  TUrlResult& result = job.Result;
  const TResponse& response = outcome_.Response;
  job.Fields.Extension =
      context_.ContentTypes->Choose(response.ContentType, sink_->FirstBytes(), Options().Sniff);
  // A name whose extension -o gives itself was not named by the table.
  if (!Options().Sniff && context_.OutputName->Uses(TNameField::Extension))
    job.UnlistedType = context_.ContentTypes->UnlistedMedia(response.ContentType);
  // Checked now with the clock's stamp: a stamp cannot make a name bad.
  job.Fields.Stamp = context_.Stamp ? context_.Stamp() : TimeStamp();
  std::string render_error;
  if (!context_.OutputName->Render(job.Fields, render_error)) {
    TUrlFailure bad_name = UrlFailure(TUrlFailureKind::BadName);
    bad_name.Detail = render_error;
    return Drop({"] Size=0", bad_name, true});
  }
  // An answer other than 2xx kept as the plain run keeps it (no -f) is
  // saved, but it is not the URL's file; a 416 that said the body held is
  // whole is.
  const int32_t status = response.StatusCode;
  const bool error_page = status >= 0 && (status < 200 || status > 299) && !job.Complete;
  result.Outcome = error_page ? TUrlOutcome::ErrorPage : TUrlOutcome::Saved;
  result.RedirectPage = error_page && IsRedirectStatus(status) && !response.Location.empty();
  // -R: the server's time where it gave one it can be read from.
  to_name_ = TToName{Damaged, Options().RemoteTime ? response.LastModified : std::nullopt};
  // Stamps go in the series' order, so a name with one waits for the
  // URL's turn; any other is taken at once.
  if (!context_.OutputName->Uses(TNameField::Stamp)) Name();
}

void TUrlFetch::HoldSink(std::unique_ptr<TFileSink> Sink) {
  held_sink_ = std::move(Sink);
  sink_ = held_sink_.get();
}

std::string TUrlFetch::TakeStamp() const {
  std::string now = context_.Stamp ? context_.Stamp() : TimeStamp();
  return context_.Stamps ? context_.Stamps->Take(now) : now;
}

void TUrlFetch::Name() {
  if (!to_name_) return;
  const TToName what = std::move(*to_name_);
  to_name_.reset();
  TUrlJob& job = job_;
  TUrlResult& result = job.Result;
  TFileSink::TNextName next;
  if (context_.OutputName->Uses(TNameField::Stamp)) {
    job.Fields.Stamp = TakeStamp();
    // A name there before steps to the next free millisecond, not to "-1",
    // so that the names still sort in the series' order.
    if (context_.Stamps)
      next = [this]() -> std::optional<std::string> {
        std::optional<std::string> stamp = context_.Stamps->Next();
        if (!stamp) return std::nullopt;
        job_.Fields.Stamp = std::move(*stamp);
        std::string error;
        return context_.OutputName->Render(job_.Fields, error);
      };
  }
  std::string render_error;
  const std::optional<std::string> name = context_.OutputName->Render(job.Fields, render_error);
  if (!name) {
    TUrlFailure bad_name = UrlFailure(TUrlFailureKind::BadName);
    bad_name.Detail = render_error;
    return Drop({"] Size=0", bad_name, true});
  }
  const int64_t bytes = sink_->Size();
  // On the run's thread, one URL at a time: two workers never take the
  // same name, and a name's clashes go on where the last one ended.
  TSaveResult saved = sink_->Keep(*name, *context_.TakenNames, next, what.Modified);
  held_sink_.reset();
  // A part not named (the save failed) stays; an error page kept as the
  // plain run keeps it leaves the part of the URL's file for a next run.
  EndPart(!saved.Ok || result.Outcome == TUrlOutcome::ErrorPage);
  if (!saved.Ok) {
    // The URL failed for the save; the run ends with the same error.
    job.SaveFailed = true;
    job.Error = std::move(saved.Error);
    result.Outcome = TUrlOutcome::Failed;
    result.RedirectPage = false;
    result.Reason = job.Error;
    return;
  }
  // Fetched in this run: a part of an earlier one is not.
  result.Bytes = bytes - job.EarlierBytes;
  result.File = saved.Name;
  // At once: a run ended in any way keeps what it saved. A damaged body is
  // not recorded, so that a rerun fetches it again. A line that cannot be
  // written ends the run; the file stays saved.
  if (context_.Archive && !what.Damaged && !context_.Archive->Append(job.Url, saved.Name, job.Error)) {
    job.SaveFailed = true;
    return;
  }
  Memo("] Done.");
  if (what.Damaged) {
    schedule_.FailedLine(job, FailureText(*what.Damaged));
    result.Outcome = TUrlOutcome::Failed;
    result.RedirectPage = false;
    result.Reason = FailureText(*what.Damaged);
  }
}

}  // namespace pixreel
