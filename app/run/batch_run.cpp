#include "app/run/batch_run.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "app/run/series/series.h"
#include "app/run/url/firefox_cookies.h"
#include "base/codepage.h"
#include "base/int_reader.h"
#include "base/shown_text.h"
#include "base/text.h"

namespace pixreel {

namespace {

const std::string kHyphens(41, '-');

// How far the run may start ahead of the head of the series, in URLs per
// worker: the URLs that end meanwhile wait there with their lines. Room
// for the one a worker fetches, those queued behind it and as many that
// wait to be named.
constexpr size_t kStartedPerWorker = 8;
// A URL that is not the head of the series goes on to its next try only
// while the lines it holds for the memo stay under this (a chain of long
// Locations, say); it goes on once it is the head.
constexpr size_t kMaxWaitingLineBytes = size_t{16} * 1024;

}  // namespace

TBatchRun::TBatchRun(IBatchView& View) : TBatchRun(View, real_clock_) {}

TBatchRun::TBatchRun(IBatchView& View, IRunClock& Clock)
    : FWorker(std::make_unique<TVisitorThread>()),
      view_(View),
      clock_(Clock),
      pool_(*FWorker, [this](int32_t Worker, int64_t Received,
                             int64_t Length) { progress_.Update(Worker, Received, Length); }),
      pacer_(Clock) {
  FWorker->FVisitor->FUserAgent = kOperaUserAgent;
}

TBatchRun::~TBatchRun() {
  // The workers first: a fetch under way may still be writing into a sink.
  pool_.EndWorkers();
  FWorker.reset();
}

void TBatchRun::Click() {
  if (Running()) {
    RequestStop();
    return;
  }
  // The click is where an error ends: the window's message loop and the
  // command line go on with the button idle.
  try {
    std::string folder;
    if (!view_.ChooseFolder(folder)) {
      last_end_ = TEnd::Cancelled;
      return;
    }
    Run(folder);
  } catch (const std::exception& e) {
    Fail(e.what());
  } catch (...) {
    Fail("Unknown error.");
  }
  view_.FlushMemo();
}

void TBatchRun::RequestStop() {
  if (!Running()) return;
  view_.ShowRunState(TRunState::Stopping);
  FTag = 0;
}

void TBatchRun::Run(const std::string& Folder) {
  BeginRun(Folder);
  Loop();
  FinishRun();
}

void TBatchRun::BeginRun(const std::string& Folder) {
  // The options come parsed: a cookie file was read when it was given,
  // the name template parsed when set. One that could not be, like every
  // other set-up problem, ends the run before anything is fetched.
  if (!FOptions.Cookies.Error().empty()) throw std::runtime_error(FOptions.Cookies.Error());
  // The browser's cookies are read anew for every run (a login since the
  // last one counts), and go before -b's: a -b cookie replaces one of its
  // name and kind.
  std::vector<TGivenCookie> cookies;
  if (std::string error; !FOptions.BrowserCookies.empty() &&
                         !ReadFirefoxCookies(FOptions.BrowserCookies, std::time(nullptr), cookies, error))
    throw std::runtime_error(ShownText(error));
  cookies.insert(cookies.end(), FOptions.Cookies.Given().begin(), FOptions.Cookies.Given().end());
  cookie_seeds_.Start(std::move(cookies));
  in_run_ = true;
  // An unusable proxy ends the run before any fetch: going direct instead
  // would bypass a proxy the user asked for.
  if (std::string error; !ReadProxyRules(FOptions, ProcessEnvironment, proxy_rules_, error))
    throw std::runtime_error(error);
  ReadSeries();
  OpenRunFiles();
  summary_ = TRunSummary();
  misses_.Reset(FOptions.UntilMissing);
  folder_ = Folder;
  url_context_ = TUrlContext{.Options = &FOptions,
                             .Folder = folder_,
                             .OutputName = &*output_name_,
                             .Archive = archive_.get(),
                             .ContentTypes = &FContentTypes,
                             .ProxyRules = &proxy_rules_,
                             .Cookies = &cookie_seeds_,
                             .Policy = {.FollowRedirects = FOptions.FollowRedirects,
                                        .FailOnHttpError = FOptions.FailOnHttpError,
                                        .UntilMissing = FOptions.UntilMissing > 0},
                             .TakenNames = &taken_names_,
                             .Stamp = [this] { return clock_.Stamp(); },
                             .Stamps = &stamps_};
  PrepareWorkers(std::clamp(FOptions.Jobs, 1, kMaxJobs));
  ResetParts();
  view_.ShowRunState(TRunState::Running);
  FTag = 1;
  view_.ClearMemo();
}

void TBatchRun::PrepareWorkers(int32_t Count) {
  TWorkerPool::TLog log;
  if (view_.WantsLog()) log = [this](const std::u16string& Text) { view_.LogText(Text); };
  pool_.Prepare(Count, FOptions, folder_, clock_.RateClock(), std::move(log));
  // Every worker, those --split adds included.
  ledger_.Reset(pool_.Count());
  host_load_.Reset(Count);
}

void TBatchRun::ResetParts() {
  jobs_.clear();
  pacer_.Reset(FOptions.Wait, FOptions.RandomWait);
  taken_names_ = TTakenNames();
  stamps_ = TStampSequence();
  save_failed_ = false;
  save_error_.clear();
  ended_count_ = 0;
  progress_.Reset(pool_.Count(), std::chrono::steady_clock::now());
}

void TBatchRun::OpenRunFiles() {
  // The name template, the archive and the results file: a problem with
  // any ends the run before a fetch.
  std::string error;
  output_name_ = FOptions.Output.Name();
  if (!output_name_) throw std::runtime_error(CpText("--output: " + FOptions.Output.Error()));
  archive_.reset();
  if (!FOptions.DownloadArchive.empty()) {
    archive_ = std::make_unique<TDownloadArchive>();
    if (!archive_->Open(FOptions.DownloadArchive, error)) throw std::runtime_error(error);
  }
  results_.reset();
  if (!FOptions.Results.empty()) {
    results_ = std::make_unique<TResultsFile>();
    if (!results_->Open(FOptions.Results, error)) throw std::runtime_error(error);
  }
}

std::vector<std::string> TBatchRun::Patterns() {
  // The front end's pattern first; the options' come in UTF-8, as the
  // command line and the list gave them. An empty first one gives way.
  std::vector<std::string> patterns{view_.PatternText()};
  for (const std::vector<std::string>* more : {&FOptions.MorePatterns, &FOptions.InputPatterns})
    for (const std::string& pattern : *more) patterns.push_back(FromWide(Utf8ToWide(pattern)));
  if (patterns.size() > 1 && patterns.front().empty()) patterns.erase(patterns.begin());
  return patterns;
}

void TBatchRun::ReadSeries() {
  const int32_t n = ReadCount(view_.CountText());
  // --width turns padding on. With --until-missing a count of 0 has no
  // upper bound: the misses end it.
  const TSeriesRules rules{.Count = n,
                           .Padding = view_.Padding() || FOptions.Width > 0,
                           .Width = FOptions.Width,
                           .From = FOptions.From,
                           .Unbounded = FOptions.UntilMissing > 0 && n == 0,
                           .Glob = FOptions.Glob,
                           .PlainOnce = FOptions.PlainPatternOnce};
  const std::vector<std::string> patterns = Patterns();
  const std::optional<TOutputName>& name = FOptions.Output.Name();
  const size_t values = name ? name->HighestValue() : 0;
  series_.clear();
  std::vector<TSeriesBounds> bounds;
  for (const std::string& pattern : patterns) {
    std::string error;
    std::optional<TPatternSeries> urls = TPatternSeries::Make(pattern, rules, error);
    if (!urls) throw std::runtime_error(error);
    if (values > urls->Globs())
      throw std::runtime_error(CpText("--output: {" + std::to_string(values) + "} names a glob value that ") +
                               pattern + CpText(" does not make"));
    bounds.push_back({urls->First(), urls->Last(), urls->Bounded()});
    series_.push_back(std::move(*urls));
  }
  for (size_t i = 0; i < patterns.size(); ++i)
    if (std::string warning = PatternWarning(patterns[i], FOptions.Glob, series_[i]); !warning.empty())
      view_.Warning(warning);
  numbering_ = TBatchNumbering(bounds, FOptions.UntilMissing > 0);
  FTotal = static_cast<int32_t>(std::min<int64_t>(numbering_.Count(), INT32_MAX));
  head_series_ = 0;
}

void TBatchRun::EnterSeries(size_t Series) {
  if (Series == head_series_) return;
  misses_.CountAsFailed(summary_);
  if (numbering_.Ended(head_series_))
    view_.AddMemoLine(" End of series after " + IntToStr(FOptions.UntilMissing) + " misses.");
  head_series_ = Series;
}

void TBatchRun::Loop() {
  for (;;) {
    bool moved;
    do {
      moved = StepJobs();
      moved |= FlushEnded();
      moved |= StartUrls();
    } while (moved);
    if (jobs_.empty() && (Halted() || !numbering_.Left())) break;
    const bool halted = Halted();
    Pump();
    // A stop ends the waits at once.
    if (Halted() != halted) continue;
    // The lines of every URL ended in this pass go out together.
    view_.FlushMemo();
    WaitForWork();
  }
}

void TBatchRun::FinishRun() {
  // Every URL has ended, so every worker is idle.
  DetachWorkers();
  pool_.DropSinks();
  if (numbering_.Ended(head_series_))
    // The end of the gallery: those misses are no failures.
    view_.AddMemoLine(" End of series after " + IntToStr(FOptions.UntilMissing) + " misses.");
  misses_.CountAsFailed(summary_);
  if (save_failed_) return SaveFailedEnd(save_error_);
  // A stop once the last gallery's end was seen stops nothing.
  summary_.Stopped = !numbering_.LastEnded() && !Running();
  if (std::string error; results_ && !results_->WriteSummary(summary_, error)) return SaveFailedEnd(error);
  EndRun();
  last_end_ = TEnd::Completed;
  in_run_ = false;
}

void TBatchRun::SaveFailedEnd(const std::string& Error) {
  // The error leaves the click: its box comes once the button is idle.
  misses_.CountAsFailed(summary_);
  std::string ignored;
  if (results_) (void)results_->WriteSummary(summary_, ignored);
  BecomeIdle();
  last_end_ = TEnd::SaveFailed;
  in_run_ = false;
  view_.ShowError(Error);
}

void TBatchRun::DetachWorkers() {
  pool_.Detach();
  ledger_.ForgetAllKept();
}

bool TBatchRun::HostHasRoom(const std::string& Host, int32_t Worker) {
  const int32_t cap = FOptions.PerHostAuto ? host_load_.Cap(Host) : FOptions.PerHost;
  if (cap <= 0) return true;
  if (Worker >= 0 && ledger_.KeptBy(Worker) == Host) return true;
  // Its URLs share the connections the pool bounds; auto's cap, which
  // overload lowers, caps its streams instead.
  if (!FOptions.PerHostAuto && pool_.SpeaksH2(Host)) return true;
  // A connection kept by a worker no URL holds waits for nothing: closed,
  // it makes room for a URL that holds another worker.
  for (int32_t i = 0; i < pool_.Count() && !ledger_.HasRoom(Host, cap); ++i) {
    if (pool_.Held(i) || ledger_.KeptBy(i) != Host) continue;
    pool_.Worker(i).FVisitor->Disconnect();
    ledger_.ForgetKept(i);
  }
  return ledger_.HasRoom(Host, cap);
}

void TBatchRun::NoteLoad(const std::string& Host, const TUrlJob& Job) {
  if (const std::optional<int32_t> cap = host_load_.Note(Host, Job.Load, Job.CapEra); cap && FOnHostCap)
    FOnHostCap(Host, *cap);
}

bool TBatchRun::StartUrls() {
  // How far ahead of the head the run may go: the lines of the URLs that
  // ended meanwhile wait in memory.
  const size_t max_started = kStartedPerWorker * static_cast<size_t>(pool_.UrlCap());
  const bool may_skip = archive_ || FOptions.SkipExisting;
  bool started = false;
  while (!Halted() && jobs_.size() < max_started && numbering_.Left()) {
    const int32_t worker = pool_.FreeWorker();
    // Else one whose fetch a URL may follow without the run in between.
    const int32_t behind = worker < 0 && MayQueue() ? pool_.WorkerToQueueOn() : -1;
    if (worker < 0 && behind < 0 && !may_skip) break;
    // Before each URL: a stop clicked meanwhile starts nothing more.
    Pump();
    if (Halted()) break;
    std::unique_ptr<TUrlFetch> url = MakeUrl();
    int32_t chosen = -1;
    if (!url->KnownBeforeFetch()) {
      if (NameUnderWay(url->Job())) break;
      // Preferably a worker whose kept connection goes to the URL's host.
      chosen = worker < 0 ? behind : pool_.FreeWorkerFor(url->Job().Host, ledger_);
      if (!MayStart(url->Job(), chosen)) break;
    }
    numbering_.Advance();
    started = true;
    Launch(std::move(url), chosen, worker < 0);
  }
  return started;
}

std::unique_ptr<TUrlFetch> TBatchRun::MakeUrl() {
  const size_t current = numbering_.Current();
  const TPatternSeries& series = series_[current];
  std::vector<std::string> values;
  std::string address = series.UrlAt(numbering_.Next(), &values);
  auto url =
      std::make_unique<TUrlFetch>(url_context_, static_cast<IUrlSchedule&>(*this), numbering_.NextInBatch(),
                                  std::move(address), series.NumberAt(numbering_.Next()));
  url->Job().Series = current;
  url->Job().Fields.Values = std::move(values);
  return url;
}

bool TBatchRun::MayStart(const TUrlJob& Job, int32_t Worker) {
  return Worker >= 0 && HostHasRoom(Job.Host, Worker) && !SeriesEndsAhead() && pacer_.Due(Job.Host);
}

bool TBatchRun::MayQueue() const {
  // One worker keeps the order of one: no request after a failed save.
  return pool_.UrlCap() > 1 && FOptions.PerHost <= 0 && !FOptions.PerHostAuto && FOptions.Wait <= 0 &&
         !FOptions.RandomWait;
}

void TBatchRun::Launch(std::unique_ptr<TUrlFetch> Url, int32_t Worker, bool Queued) {
  TUrlFetch& u = *Url;
  TUrlJob& j = u.Job();
  jobs_.push_back(std::move(Url));
  if (jobs_.size() == 1) BecomeHead(j);
  const std::string line = "[" + IntToStr(static_cast<long long>(j.Number)) + "/" +
                           IntToStr(static_cast<long long>(numbering_.Count())) + "] " + j.Url;
  if (Worker < 0) {
    Memo(j, line);
    Memo(j, "] Skipped.");
    return;
  }
  if (IsHead(j)) ShowStatus(TRunStatus::TActivity::Connecting, j.Url);
  Memo(j, line);
  if (Queued) {
    // The URL fetching there keeps the sink it writes into; this one
    // takes the worker's next.
    for (const std::unique_ptr<TUrlFetch>& other : jobs_)
      if (other.get() != &u && other->Job().Worker == Worker &&
          other->Job().State != TUrlJob::TState::Ended && !other->HoldsSink())
        other->HoldSink(pool_.TakeSinkInUse(Worker));
  }
  pool_.Hold(Worker);
  u.Take(Worker, pool_.Worker(Worker), pool_.Sink(Worker));
  StartTry(u, Queued);
}

bool TBatchRun::NameUnderWay(const TUrlJob& Job) const {
  if (Job.NameKey.empty()) return false;
  // One that has ended and been named has saved its file, which the check
  // on disk sees, or none.
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const std::unique_ptr<TUrlFetch>& u) {
    return (u->Job().State != TUrlJob::TState::Ended || u->AwaitsName()) && u->Job().NameKey == Job.NameKey;
  });
}

bool TBatchRun::SeriesEndsAhead() const {
  if (FOptions.UntilMissing <= 0) return false;
  // The URLs started past the last one known to have given a file, ended
  // as misses or still under way: each of those may yet be a miss, so once
  // they could make M in a row nothing more is started, whatever the URLs
  // before them are still doing.
  // Only the URLs of the series that starts next count: an earlier one's
  // end is its own.
  int64_t may_miss = 0;
  for (auto job = jobs_.rbegin(); job != jobs_.rend(); ++job) {
    if ((*job)->Job().Series != numbering_.Current()) return misses_.CouldEnd(may_miss, false);
    if ((*job)->Job().State == TUrlJob::TState::Ended && !TMissStreak::IsMiss((*job)->Job().Result))
      return misses_.CouldEnd(may_miss, false);
    ++may_miss;
  }
  return misses_.CouldEnd(may_miss, head_series_ == numbering_.Current());
}

bool TBatchRun::StepJobs() {
  bool moved = false;
  const auto now = std::chrono::steady_clock::now();
  if (Halted()) DropUnstarted();
  for (const std::unique_ptr<TUrlFetch>& url : jobs_) moved |= StepJob(*url, now);
  return moved;
}

void TBatchRun::DropUnstarted() {
  for (auto url = jobs_.begin(); url != jobs_.end();) {
    if (!(*url)->Unqueue()) {
      ++url;
      continue;
    }
    pool_.Release((*url)->Job().Worker);
    url = jobs_.erase(url);
  }
}

bool TBatchRun::StepJob(TUrlFetch& Url, std::chrono::steady_clock::time_point Now) {
  bool moved = false;
  TUrlJob& job = Url.Job();
  if (Url.Splits()) {
    moved = Url.StepSplit(*this);
    if (job.State == TUrlJob::TState::RetryWait) SkipWait(Url);
    if (job.State == TUrlJob::TState::Ended) {
      ReleaseWorker(Url);
      return true;
    }
  }
  if (job.State == TUrlJob::TState::Fetching && Url.TryDone()) {
    TryEnded(Url);
    moved = true;
  } else if (job.State == TUrlJob::TState::RetryWait) {
    // A stop ends the wait at once.
    if (Halted()) {
      EndUrl(Url);
      moved = true;
    } else {
      Url.WaitOver(Now);
    }
  }
  if (job.State != TUrlJob::TState::Ready) return moved;
  if (Halted()) {
    EndUrl(Url);
    return true;
  }
  // The worker may still fetch a URL that was queued behind this one's
  // last try.
  if (!pool_.Worker(job.Worker).Idle()) return moved;
  if ((IsHead(job) || job.LineBytes < kMaxWaitingLineBytes) && HostHasRoom(job.Host, job.Worker) &&
      pacer_.Due(job.Host)) {
    StartTry(Url);
    return true;
  }
  return moved;
}

void TBatchRun::StartTry(TUrlFetch& Url, bool Queued) {
  TUrlJob& job = Url.Job();
  // The try uses the worker's kept connection, or closes it for its own.
  ledger_.ForgetKept(job.Worker);
  ledger_.Open(job.Host);
  pacer_.Started(job.Host);
  job.CapEra = host_load_.Era(job.Host);
  if (!Queued) {
    pool_.NoteNumber(job.Worker, job.Number);
    Url.StartTry();
    return;
  }
  // As the worker takes it: the log's number, and the worker's progress
  // of the URL before.
  const int32_t worker = job.Worker;
  const int64_t number = job.Number;
  (void)Url.StartTry(true, [this, worker, number] {
    pool_.NoteNumber(worker, number);
    progress_.Drop(worker);
  });
}

void TBatchRun::TryEnded(TUrlFetch& Url) {
  const int32_t worker = Url.Job().Worker;
  ledger_.Close(Url.Job().Host);
  // A URL queued behind this one's try may have the worker, its
  // connection and its progress now.
  const bool moved_on = !pool_.Worker(worker).Idle();
  // Kept open, the connection still counts for its host until the worker
  // uses it again or lets it go.
  if (!moved_on && Url.KeptConnection()) ledger_.Keep(worker, Url.Job().Host);
  if (!moved_on) progress_.Drop(worker);
  // A redirect moves the URL to another host: the answer was this one's.
  const std::string host = Url.Job().Host;
  Url.AfterTry();
  if (FOptions.PerHostAuto) NoteLoad(host, Url.Job());
  if (Url.Job().State == TUrlJob::TState::RetryWait) SkipWait(Url);
  if (Url.Job().State == TUrlJob::TState::Ended) ReleaseWorker(Url);
}

int32_t TBatchRun::LendWorker(const std::string& Host) {
  const int32_t worker = pool_.LendableWorker(Host, ledger_);
  if (worker < 0 || !pool_.Worker(worker).Idle() || !MayConnect(Host, worker)) return -1;
  pool_.Lend(worker);
  return worker;
}

bool TBatchRun::MayConnect(const std::string& Host, int32_t Worker) {
  return HostHasRoom(Host, Worker) && pacer_.Due(Host);
}

void TBatchRun::Connecting(const std::string& Host, int32_t Worker, int64_t Number) {
  // As a URL's try: it uses the worker's kept connection or closes it.
  ledger_.ForgetKept(Worker);
  ledger_.Open(Host);
  pacer_.Started(Host);
  pool_.NoteNumber(Worker, Number);
}

void TBatchRun::Disconnected(const std::string& Host, int32_t Worker, bool Kept) {
  ledger_.Close(Host);
  if (Kept) ledger_.Keep(Worker, Host);
  progress_.Drop(Worker);
}

void TBatchRun::SkipWait(TUrlFetch& Url) {
  if (!clock_.PassRetryWait(Url.Job().Wait)) return;
  Url.WaitSkipped();
  Pump();
  if (Halted()) Url.Halt();
}

void TBatchRun::EndUrl(TUrlFetch& Url) {
  Url.Halt();
  ReleaseWorker(Url);
}

void TBatchRun::ReleaseWorker(TUrlFetch& Url) {
  // The worker goes to the next URL once this one is done with it.
  if (Url.AwaitsName() && !Url.HoldsSink())
    Url.HoldSink(pool_.TakeSink(Url.Job().Worker));
  else
    Url.ShedSink();
  pool_.Release(Url.Job().Worker);
}

bool TBatchRun::FlushEnded() {
  bool written = false;
  while (!jobs_.empty() && jobs_.front()->Job().State == TUrlJob::TState::Ended) {
    const std::unique_ptr<TUrlFetch> url = std::move(jobs_.front());
    jobs_.pop_front();
    written = true;
    ++ended_count_;
    url->Name();
    WriteEnded(url->Job());
    if (!jobs_.empty()) BecomeHead(jobs_.front()->Job());
  }
  return written;
}

void TBatchRun::WriteEnded(TUrlJob& Job) {
  WriteLines(Job);
  if (summary_.UnlistedType.empty() && Job.Result.File) summary_.UnlistedType = Job.UnlistedType;
  // A failed save, or a results line that could not be written, ends the
  // run with the first such error; the URL is counted either way.
  std::string error;
  const bool noted = Ended(Job.Result, error);
  if (Job.SaveFailed) error = Job.Error;
  if ((Job.SaveFailed || !noted) && !save_failed_) {
    save_error_ = std::move(error);
    save_failed_ = true;
  }
  // The end of the gallery: those misses are no failures, and nothing past
  // it is requested; the next series starts.
  if (!numbering_.Ended(head_series_) && misses_.EndsSeries(summary_)) numbering_.EndSeries(head_series_);
}

void TBatchRun::WaitForWork() {
  using namespace std::chrono;
  // At least every 100 ms: the view is served while the workers fetch.
  steady_clock::duration limit = milliseconds(100);
  const auto now = steady_clock::now();
  for (const std::unique_ptr<TUrlFetch>& url : jobs_)
    if (url->Job().State == TUrlJob::TState::RetryWait)
      limit = std::min(limit, std::max(url->Job().RetryAt - now, steady_clock::duration::zero()));
  // --wait: a host whose turn comes sooner.
  if (const std::optional<double> turn = pacer_.NextTurnIn())
    limit = std::min(limit, duration_cast<steady_clock::duration>(duration<double>(*turn)));
  pool_.WaitForIdle(limit);
}

bool TBatchRun::IsHead(const TUrlJob& Job) const { return !jobs_.empty() && &jobs_.front()->Job() == &Job; }

void TBatchRun::BecomeHead(TUrlJob& Job) {
  EnterSeries(Job.Series);
  FCurrent = static_cast<int32_t>(Job.Number);
  WriteLines(Job);
  if (Job.State != TUrlJob::TState::Fetching) return;
  // The status panel follows the head: its progress so far, if any. A hop
  // may be a Location the server sent.
  if (!progress_.ShowAgain(Job.Worker)) ShowStatus(TRunStatus::TActivity::Connecting, Job.Hop);
}

void TBatchRun::Memo(TUrlJob& Job, std::string Line) {
  Job.LineBytes += Line.size();
  Job.Lines.push_back({false, std::move(Line)});
  if (IsHead(Job)) WriteLines(Job);
}

void TBatchRun::FailedLine(TUrlJob& Job, std::string Reason) {
  Job.LineBytes += Reason.size();
  Job.Lines.push_back({true, std::move(Reason)});
  if (IsHead(Job)) WriteLines(Job);
}

void TBatchRun::WriteLines(TUrlJob& Job) {
  // A URL's lines may carry the server's bytes (a Location, a content
  // coding): escaped here, once for every line, kept raw in the results.
  for (const TUrlJob::TLine& line : Job.Lines) {
    if (line.Failure)
      view_.UrlFailed(Job.Number, ShownText(Job.Url), ShownText(line.Text));
    else
      view_.AddMemoLine(ShownText(line.Text));
  }
  Job.Lines.clear();
  Job.LineBytes = 0;
}

void TBatchRun::ShowStatus(TRunStatus::TActivity Activity, const std::string& Url,
                           const TProgressBoard::TFigures& Figures) {
  view_.ShowStatus({.Activity = Activity,
                    .Url = ShownText(Url),
                    .Current = FCurrent,
                    .Total = FTotal,
                    .Received = Figures.Received,
                    .Announced = Figures.Length,
                    .Run = Overall(std::chrono::steady_clock::now())});
}

TRunOverall TBatchRun::Overall(std::chrono::steady_clock::time_point Now) const {
  return {.Ended = ended_count_,
          .Urls = numbering_.Urls(),
          .Bytes = progress_.Bytes(),
          .Seconds = progress_.Seconds(Now)};
}

bool TBatchRun::Ended(const TUrlResult& Result, std::string& Error) {
  // Past the end of the series (URLs under way when it was seen): a miss
  // there is no failure, and no line of the results.
  if (!misses_.Note(Result, numbering_.Ended(head_series_), summary_)) return true;
  return !results_ || results_->Write(Result, Error);
}

void TBatchRun::EndRun() {
  view_.AddMemoLine(kHyphens);
  view_.AddMemoLine("] OK. ");
  ShowStatus(TRunStatus::TActivity::Done, std::string());
  BecomeIdle();
}

void TBatchRun::BecomeIdle() {
  FTag = 0;
  view_.ShowRunState(TRunState::IdleAfterRun);
}

void TBatchRun::WaitForWorkers() {
  while (!pool_.AllIdle()) {
    // Through the run's own pump, as the run loop waits: the window stays
    // served and a Ctrl-C is still seen. A view that throws again must not
    // end the wait while a fetch still writes into a sink.
    try {
      Pump();
    } catch (...) {
    }
    pool_.WaitForIdle(std::chrono::milliseconds(100));
  }
}

void TBatchRun::Fail(const std::string& Message) {
  // Fetches may still be under way: the next click must find the workers
  // idle. Those not started yet start no more.
  pool_.UnqueueAll();
  WaitForWorkers();
  // What the fetches wrote goes with the run.
  DetachWorkers();
  pool_.DropSinks();
  jobs_.clear();
  pool_.ReleaseAll();
  ledger_.Clear();
  progress_.ForgetFresh();
  if (in_run_) BecomeIdle();
  in_run_ = false;
  last_end_ = TEnd::Failed;
  view_.ShowError(Message);
}

void TBatchRun::Pump() {
  view_.ProcessMessages();
  if (Running() && view_.StopAsked()) RequestStop();
  // A head whose try has ended may have left its worker to a URL queued
  // behind it: those figures are not the head's.
  // A body in ranges shows them all, whichever worker fetches one.
  if (!jobs_.empty() && jobs_.front()->Splits())
    ShowStatus(TRunStatus::TActivity::Receiving, jobs_.front()->Job().Hop,
               {jobs_.front()->SplitHeld(), jobs_.front()->SplitLength()});
  else if (!jobs_.empty() && jobs_.front()->Job().State == TUrlJob::TState::Fetching &&
           !jobs_.front()->TryDone())
    if (const auto figures = progress_.TakeFresh(jobs_.front()->Job().Worker))
      ShowStatus(TRunStatus::TActivity::Receiving, jobs_.front()->Job().Hop, *figures);
  if (pool_.Count() <= 1 || !Running()) return;
  ShowOverall();
}

void TBatchRun::ShowOverall() {
  const auto now = std::chrono::steady_clock::now();
  if (!progress_.OverallDue(now)) return;
  view_.ShowOverall(Overall(now));
}

}  // namespace pixreel
