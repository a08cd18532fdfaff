#include "app/run/batch_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "app/run/options/trust_environment.h"
#include "app/run/series/series.h"
#include "base/codepage.h"
#include "base/int_reader.h"
#include "base/shown_text.h"
#include "base/text.h"
#include "sockets/tls_session_cache.h"

namespace pixreel {

namespace {

const std::string kHyphens(41, '-');

// How far the run may start ahead of the head of the series, in URLs per
// worker: the URLs that end meanwhile wait there with their lines.
constexpr size_t kStartedPerWorker = 4;
// A URL that is not the head of the series goes on to its next try only
// while the lines it holds for the memo stay under this (a chain of long
// Locations, say); it goes on once it is the head.
constexpr size_t kMaxWaitingLineBytes = size_t{16} * 1024;
// --per-host auto: a host's cap grows by one after this many clean
// answers in a row.
constexpr int32_t kCleanAnswersToGrow = 8;

// Seconds as a visitor's bound in ms; 0 stays "no bound".
int32_t Milliseconds(double Seconds) {
  if (Seconds <= 0) return 0;
  return static_cast<int32_t>(std::min(std::ceil(Seconds * 1000.0), 2e9));
}

}  // namespace

TBatchRun::TBatchRun(IBatchView& View) : view_(View) {
  FWorker = std::make_unique<TVisitorThread>();
  SetUpWorker(0);
  FWorker->FVisitor->FUserAgent = kOperaUserAgent;
}

TBatchRun::~TBatchRun() {
  // The workers first: a fetch under way may still be writing into a sink.
  more_workers_.clear();
  FWorker.reset();
}

void TBatchRun::Click() {
  if (FTag == 1) {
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
}

void TBatchRun::RequestStop() {
  if (FTag != 1) return;
  view_.SetButtonCaption(CpText("正在停止"));
  view_.SetButtonEnabled(false);
  FTag = 0;
}

TVisitorThread& TBatchRun::WorkerAt(int32_t Index) {
  return Index == 0 ? *FWorker : *more_workers_[static_cast<size_t>(Index - 1)];
}

void TBatchRun::SetUpWorker(int32_t Index) {
  TVisitorThread& worker = WorkerAt(Index);
  TVisitor& visitor = *worker.FVisitor;
  visitor.OnProgress = [this, Index](TVisitor*, int64_t r, int64_t l) { ShowProgress(Index, r, l); };
  worker.FIdleSignal = &any_idle_;
}

void TBatchRun::PrepareWorkers(int32_t Count) {
  while (static_cast<int32_t>(more_workers_.size()) + 1 < Count) {
    more_workers_.push_back(std::make_unique<TVisitorThread>());
    const auto index = static_cast<int32_t>(more_workers_.size());
    SetUpWorker(index);
    // One jar for the run: a cookie one response sets goes with the next
    // request, whichever worker sends it.
    more_workers_.back()->FVisitor->FCookieJar = FWorker->FVisitor->FCookieJar;
  }
  workers_ = Count;
  const bool log = view_.WantsLog();
  // One session cache a run: any worker's next connection to a host
  // resumes a session made with it, none outlives the run.
  const auto tls_sessions = std::make_shared<TTlsSessionCache>();
  const TTlsTrust trust = ReadTlsTrust(FOptions, ProcessEnvironment);
  // One limit a run: its workers' bytes count together.
  const auto rate_limit =
      FOptions.LimitRate > 0 ? std::make_shared<TRateLimit>(FOptions.LimitRate, FRateClock) : nullptr;
  for (int32_t i = 0; i < Count; ++i) {
    TVisitorThread& worker = WorkerAt(i);
    worker.FVisitor->FTlsSessions = tls_sessions;
    worker.FVisitor->FTlsTrust = trust;
    worker.FVisitor->FRateLimit = rate_limit;
    worker.FVisitor->FUserAgent = FOptions.UserAgent ? *FOptions.UserAgent : std::string(kOperaUserAgent);
    worker.FVisitor->FMaxTimeMs = Milliseconds(FOptions.MaxTime);
    worker.FVisitor->FConnectTimeoutMs = Milliseconds(FOptions.ConnectTimeout);
    worker.FVisitor->FKeepAlive = FOptions.KeepAlive;
    if (log && Count == 1) {
      worker.OnLog = [this](TVisitorThread*, const std::u16string& Text) { view_.LogText(Text); };
    } else if (log) {
      // Several workers' texts interleave: each tells its URL's number.
      worker.OnLog = [this, i](TVisitorThread*, const std::u16string& Text) {
        const int64_t number = log_numbers_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
        const std::u16string text = Utf8ToWide("[" + std::to_string(number) + "] ") + Text;
        std::lock_guard<std::mutex> lock(log_mu_);
        view_.LogText(text);
      };
    } else
      worker.OnLog = nullptr;
  }
  log_numbers_ = std::make_unique<std::atomic<int64_t>[]>(static_cast<size_t>(Count));
  sinks_.clear();
  for (int32_t i = 0; i < Count; ++i) {
    sinks_.push_back(std::make_unique<TFileSink>(folder_));
    sinks_.back()->FMaxSize = FOptions.MaxFileSize;
  }
  holder_.assign(static_cast<size_t>(Count), nullptr);
  kept_host_.assign(static_cast<size_t>(Count), std::string());
  std::lock_guard<std::mutex> lock(progress_mu_);
  progress_.assign(static_cast<size_t>(Count), TWorkerProgress());
  bytes_ = 0;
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
  cookie_seeds_.Start(FOptions.Cookies.Given());
  in_run_ = true;
  // An unusable proxy ends the run before any fetch: going direct instead
  // would bypass a proxy the user asked for.
  if (std::string error; !ReadProxyRules(FOptions, ProcessEnvironment, proxy_rules_, error))
    throw std::runtime_error(error);
  ReadSeries();
  OpenRunFiles();
  summary_ = TRunSummary();
  misses_.clear();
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
                             .Stamp = FTimeStamp};
  PrepareWorkers(std::clamp(FOptions.Jobs, 1, kMaxJobs));
  jobs_.clear();
  host_open_.clear();
  host_load_.clear();
  host_due_.clear();
  pace_passed_ = 0;
  pace_random_.seed(std::random_device{}());
  taken_names_ = TTakenNames();
  save_failed_ = false;
  save_error_.clear();
  ended_count_ = 0;
  run_started_ = overall_shown_ = std::chrono::steady_clock::now();
  view_.SetButtonCaption(CpText("停止"));
  FTag = 1;
  view_.ClearMemo();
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

void TBatchRun::ReadSeries() {
  const int32_t n = ReadCount(view_.CountText());
  // --width turns padding on. With --until-missing a count of 0 has no
  // upper bound: the misses end it.
  const TSeriesRules rules{.Count = n,
                           .Padding = view_.Padding() || FOptions.Width > 0,
                           .Width = FOptions.Width,
                           .From = FOptions.From,
                           .Unbounded = FOptions.UntilMissing > 0 && n == 0,
                           .Glob = FOptions.Glob};
  // The front end's pattern first; the options' come in UTF-8, as the
  // command line and the list gave them. An empty first one gives way.
  std::vector<std::string> patterns{view_.PatternText()};
  for (const std::vector<std::string>* more : {&FOptions.MorePatterns, &FOptions.InputPatterns})
    for (const std::string& pattern : *more) patterns.push_back(FromWide(Utf8ToWide(pattern)));
  if (patterns.size() > 1 && patterns.front().empty()) patterns.erase(patterns.begin());
  const std::optional<TOutputName>& name = FOptions.Output.Name();
  const size_t values = name ? name->HighestValue() : 0;
  series_.clear();
  for (const std::string& pattern : patterns) {
    std::string error;
    std::optional<TPatternSeries> urls = TPatternSeries::Make(pattern, rules, error);
    if (!urls) throw std::runtime_error(error);
    if (values > urls->Globs())
      throw std::runtime_error(CpText("--output: {" + std::to_string(values) + "} names a glob value that ") +
                               pattern + CpText(" does not make"));
    series_.push_back({std::move(*urls)});
  }
  for (size_t i = 0; i < patterns.size(); ++i)
    if (std::string warning = PatternWarning(patterns[i], FOptions.Glob, series_[i].Urls); !warning.empty())
      view_.Warning(warning);
  // The batch numbered as one series: each on from the last number of the
  // one before. Bounds known ahead only when every series has one.
  count_ = 0;
  urls_ = 0;
  bool bounded = true;
  for (const TBatchSeries& series : series_) {
    const int64_t first = series.Urls.First();
    const int64_t last = std::max(series.Urls.Last(), first - 1);
    count_ += last - first + 1 + (&series == &series_.front() ? first - 1 : 0);
    urls_ += last - first + 1;
    bounded = bounded && series.Urls.Bounded();
  }
  if (!bounded) count_ = 0;
  if (!bounded || FOptions.UntilMissing > 0) urls_ = 0;
  if (series_.size() == 1) count_ = bounded ? std::max<int64_t>(series_.front().Urls.Last(), 0) : 0;
  FTotal = static_cast<int32_t>(std::min<int64_t>(count_, INT32_MAX));
  current_ = 0;
  head_series_ = 0;
  next_ = series_.front().Urls.First();
}

bool TBatchRun::SeriesLeft() {
  while (current_ < series_.size()) {
    const TBatchSeries& series = series_[current_];
    if (!series.Ended && next_ <= series.Urls.Last()) return true;
    // An unbounded series is left only once its end was seen: the next is
    // numbered on from its last URL started.
    const int64_t end =
        series.Base +
        (series.Urls.Bounded() ? std::max(series.Urls.Last(), series.Urls.First() - 1) : next_ - 1);
    if (++current_ == series_.size()) break;
    TBatchSeries& following = series_[current_];
    following.Base = end - following.Urls.First() + 1;
    next_ = following.Urls.First();
  }
  return false;
}

void TBatchRun::EnterSeries(size_t Series) {
  if (Series == head_series_) return;
  CountMisses();
  if (series_[head_series_].Ended)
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
    if (jobs_.empty() && (Halted() || !SeriesLeft())) break;
    const bool halted = Halted();
    Pump();
    // A stop ends the waits at once.
    if (Halted() != halted) continue;
    WaitForWork();
  }
}

void TBatchRun::FinishRun() {
  // Every URL has ended, so every worker is idle.
  DetachWorkers();
  sinks_.clear();
  if (series_[head_series_].Ended)
    // The end of the gallery: those misses are no failures.
    view_.AddMemoLine(" End of series after " + IntToStr(FOptions.UntilMissing) + " misses.");
  CountMisses();
  auto save_failed = [&](const std::string& Error) {
    // The error leaves the click: its box comes once the button is idle.
    CountMisses();
    std::string ignored;
    if (results_) (void)results_->WriteSummary(summary_, ignored);
    BecomeIdle();
    last_end_ = TEnd::SaveFailed;
    in_run_ = false;
    view_.ShowError(Error);
  };
  if (save_failed_) return save_failed(save_error_);
  // A stop once the last gallery's end was seen stops nothing.
  summary_.Stopped = !series_.back().Ended && FTag == 0;
  if (std::string error; results_ && !results_->WriteSummary(summary_, error)) return save_failed(error);
  EndRun();
  last_end_ = TEnd::Completed;
  in_run_ = false;
}

void TBatchRun::DetachWorkers() {
  for (int32_t i = 0; i < 1 + static_cast<int32_t>(more_workers_.size()); ++i) {
    TVisitor& visitor = *WorkerAt(i).FVisitor;
    visitor.FBodySink = nullptr;
    visitor.OnHeaders = nullptr;
    // A connection kept open does not outlive the run.
    visitor.Disconnect();
  }
  kept_host_.assign(kept_host_.size(), std::string());
}

int32_t TBatchRun::FreeWorker() const {
  for (size_t i = 0; i < holder_.size(); ++i)
    if (!holder_[i]) return static_cast<int32_t>(i);
  return -1;
}

int32_t TBatchRun::FreeWorkerFor(const std::string& Host) const {
  int32_t unused = -1;
  int32_t any = -1;
  for (size_t i = 0; i < holder_.size(); ++i) {
    if (holder_[i]) continue;
    const auto index = static_cast<int32_t>(i);
    if (!kept_host_[i].empty() && kept_host_[i] == Host) return index;
    if (kept_host_[i].empty() && unused < 0) unused = index;
    if (any < 0) any = index;
  }
  return unused >= 0 ? unused : any;
}

bool TBatchRun::HostHasRoom(const std::string& Host, int32_t Worker) {
  const int32_t cap = FOptions.PerHostAuto ? HostCap(Host) : FOptions.PerHost;
  if (cap <= 0) return true;
  if (Worker >= 0 && kept_host_[static_cast<size_t>(Worker)] == Host) return true;
  auto room = [&] {
    const auto open = host_open_.find(Host);
    return open == host_open_.end() || open->second < cap;
  };
  // A connection kept by a worker no URL holds waits for nothing: closed,
  // it makes room for a URL that holds another worker.
  for (size_t i = 0; i < holder_.size() && !room(); ++i) {
    if (holder_[i] || kept_host_[i] != Host) continue;
    WorkerAt(static_cast<int32_t>(i)).FVisitor->Disconnect();
    ForgetKept(static_cast<int32_t>(i));
  }
  return room();
}

int32_t TBatchRun::HostCap(const std::string& Host) const {
  const auto load = host_load_.find(Host);
  return load == host_load_.end() ? workers_ : load->second.Cap;
}

void TBatchRun::NoteLoad(const std::string& Host, const TUrlJob& Job) {
  if (Job.Load == TUrlJob::TLoad::Unknown) return;
  THostLoad& load = host_load_.try_emplace(Host, THostLoad{.Cap = workers_}).first->second;
  if (Job.Load == TUrlJob::TLoad::Overloaded) {
    load.Clean = 0;
    if (Job.CapEra != load.Era) return;
    load.Cap = std::max(1, (load.Cap + 1) / 2);
  } else {
    if (load.Cap >= workers_ || ++load.Clean < kCleanAnswersToGrow) return;
    ++load.Cap;
    load.Clean = 0;
  }
  ++load.Era;
  if (FOnHostCap) FOnHostCap(Host, load.Cap);
}

double TBatchRun::PaceNow() const {
  if (FPaceWait) return pace_passed_;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - run_started_).count();
}

bool TBatchRun::HostDue(const std::string& Host) {
  const auto due = host_due_.find(Host);
  if (due == host_due_.end()) return true;
  const double wait = due->second - PaceNow();
  if (wait <= 0) return true;
  if (!FPaceWait) return false;
  FPaceWait(Host, wait);
  pace_passed_ += wait;
  return true;
}

void TBatchRun::Paced(const std::string& Host) {
  if (FOptions.Wait <= 0) return;
  double gap = FOptions.Wait;
  if (FOptions.RandomWait) gap *= std::uniform_real_distribution<double>(0.5, 1.5)(pace_random_);
  host_due_[Host] = PaceNow() + gap;
}

void TBatchRun::ForgetKept(int32_t Worker) {
  std::string& host = kept_host_[static_cast<size_t>(Worker)];
  if (host.empty()) return;
  CloseConnection(host);
  host.clear();
}

bool TBatchRun::StartUrls() {
  // How far ahead of the head the run may go: the lines of the URLs that
  // ended meanwhile wait in memory.
  const size_t max_started = kStartedPerWorker * static_cast<size_t>(workers_);
  const bool may_skip = archive_ || FOptions.SkipExisting;
  bool started = false;
  while (!Halted() && jobs_.size() < max_started && SeriesLeft()) {
    const int32_t worker = FreeWorker();
    if (worker < 0 && !may_skip) break;
    // Before each URL: a stop clicked meanwhile starts nothing more.
    Pump();
    if (Halted()) break;
    const TBatchSeries& series = series_[current_];
    std::vector<std::string> values;
    std::string address = series.Urls.UrlAt(next_, &values);
    auto url =
        std::make_unique<TUrlFetch>(url_context_, static_cast<IUrlSchedule&>(*this), series.Base + next_,
                                    std::move(address), series.Urls.NumberAt(next_));
    url->Job().Series = current_;
    url->Job().Fields.Values = std::move(values);
    const bool known = url->KnownBeforeFetch();
    if (!known && NameUnderWay(url->Job())) break;
    // Preferably a worker whose kept connection goes to the URL's host.
    const int32_t chosen = worker < 0 ? -1 : FreeWorkerFor(url->Job().Host);
    if (!known && (chosen < 0 || !HostHasRoom(url->Job().Host, chosen) || SeriesEndsAhead() ||
                   !HostDue(url->Job().Host)))
      break;
    ++next_;
    started = true;
    TUrlFetch& u = *url;
    TUrlJob& j = u.Job();
    jobs_.push_back(std::move(url));
    if (jobs_.size() == 1) BecomeHead(j);
    const std::string line = "[" + IntToStr(static_cast<long long>(j.Number)) + "/" +
                             IntToStr(static_cast<long long>(count_)) + "] " + j.Url;
    if (known) {
      Memo(j, line);
      Memo(j, "] Skipped.");
      continue;
    }
    if (IsHead(j)) Status(CpText(" 正在连接 ") + j.Url);
    Memo(j, line);
    holder_[static_cast<size_t>(chosen)] = &j;
    u.Take(chosen, WorkerAt(chosen), *sinks_[static_cast<size_t>(chosen)]);
    StartTry(u);
  }
  return started;
}

bool TBatchRun::NameUnderWay(const TUrlJob& Job) const {
  if (Job.NameKey.empty()) return false;
  // One that has ended has saved its file, which the check on disk sees,
  // or none.
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const std::unique_ptr<TUrlFetch>& u) {
    return u->Job().State != TUrlJob::TState::Ended && u->Job().NameKey == Job.NameKey;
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
    if ((*job)->Job().Series != current_) return may_miss >= FOptions.UntilMissing;
    if ((*job)->Job().State == TUrlJob::TState::Ended && !IsMiss((*job)->Job().Result))
      return may_miss >= FOptions.UntilMissing;
    ++may_miss;
  }
  const int64_t misses = head_series_ == current_ ? static_cast<int64_t>(misses_.size()) : 0;
  return may_miss + misses >= FOptions.UntilMissing;
}

bool TBatchRun::StepJobs() {
  bool moved = false;
  const auto now = std::chrono::steady_clock::now();
  for (const std::unique_ptr<TUrlFetch>& url : jobs_) {
    TUrlJob& job = url->Job();
    if (job.State == TUrlJob::TState::Fetching && WorkerAt(job.Worker).Idle()) {
      TryEnded(*url);
      moved = true;
    } else if (job.State == TUrlJob::TState::RetryWait) {
      // A stop ends the wait at once.
      if (Halted()) {
        EndUrl(*url);
        moved = true;
      } else {
        url->WaitOver(now);
      }
    }
    if (job.State != TUrlJob::TState::Ready) continue;
    if (Halted()) {
      EndUrl(*url);
      moved = true;
    } else if ((IsHead(job) || job.LineBytes < kMaxWaitingLineBytes) && HostHasRoom(job.Host, job.Worker) &&
               HostDue(job.Host)) {
      StartTry(*url);
      moved = true;
    }
  }
  return moved;
}

void TBatchRun::StartTry(TUrlFetch& Url) {
  TUrlJob& job = Url.Job();
  // The try uses the worker's kept connection, or closes it for its own.
  ForgetKept(job.Worker);
  ++host_open_[job.Host];
  Paced(job.Host);
  const auto load = host_load_.find(job.Host);
  job.CapEra = load == host_load_.end() ? 0 : load->second.Era;
  log_numbers_[static_cast<size_t>(job.Worker)].store(job.Number, std::memory_order_relaxed);
  Url.StartTry();
}

void TBatchRun::TryEnded(TUrlFetch& Url) {
  CloseConnection(Url.Job().Host);
  // Kept open, the connection still counts for its host until the worker
  // uses it again or lets it go.
  if (WorkerAt(Url.Job().Worker).FVisitor->KeepsConnection()) {
    kept_host_[static_cast<size_t>(Url.Job().Worker)] = Url.Job().Host;
    ++host_open_[Url.Job().Host];
  }
  DropProgress(Url.Job().Worker);
  // A redirect moves the URL to another host: the answer was this one's.
  const std::string host = Url.Job().Host;
  Url.AfterTry();
  if (FOptions.PerHostAuto) NoteLoad(host, Url.Job());
  if (Url.Job().State == TUrlJob::TState::RetryWait && FRetryWait) SkipWait(Url);
  if (Url.Job().State == TUrlJob::TState::Ended) ReleaseWorker(Url);
}

void TBatchRun::SkipWait(TUrlFetch& Url) {
  FRetryWait(Url.Job().Wait);
  Url.WaitSkipped();
  Pump();
  if (Halted()) Url.Halt();
}

void TBatchRun::EndUrl(TUrlFetch& Url) {
  Url.Halt();
  ReleaseWorker(Url);
}

void TBatchRun::ReleaseWorker(const TUrlFetch& Url) {
  // The worker goes to the next URL once this one is done with it.
  holder_[static_cast<size_t>(Url.Job().Worker)] = nullptr;
}

void TBatchRun::CloseConnection(const std::string& Host) {
  if (auto open = host_open_.find(Host); open != host_open_.end() && --open->second <= 0)
    host_open_.erase(open);
}

bool TBatchRun::FlushEnded() {
  bool written = false;
  while (!jobs_.empty() && jobs_.front()->Job().State == TUrlJob::TState::Ended) {
    const std::unique_ptr<TUrlFetch> url = std::move(jobs_.front());
    TUrlJob& job = url->Job();
    jobs_.pop_front();
    written = true;
    ++ended_count_;
    WriteLines(job);
    // A failed save, or a results line that could not be written, ends
    // the run with the first such error; the URL is counted either way.
    std::string error;
    const bool noted = Ended(job.Result, error);
    if (job.SaveFailed) error = job.Error;
    if ((job.SaveFailed || !noted) && !save_failed_) {
      save_error_ = std::move(error);
      save_failed_ = true;
    }
    if (TBatchSeries& series = series_[head_series_];
        !series.Ended && FOptions.UntilMissing > 0 &&
        static_cast<int64_t>(misses_.size()) >= FOptions.UntilMissing) {
      // The end of the gallery: those misses are no failures, and nothing
      // past it is requested; the next series starts.
      summary_.EndMisses += static_cast<int64_t>(misses_.size());
      misses_.clear();
      series.Ended = true;
    }
    if (!jobs_.empty()) BecomeHead(jobs_.front()->Job());
  }
  return written;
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
  const double pace_now = PaceNow();
  for (const auto& [host, due] : host_due_)
    if (due > pace_now)
      limit = std::min(limit, duration_cast<steady_clock::duration>(duration<double>(due - pace_now)));
  (void)any_idle_.WaitFor(limit);
}

bool TBatchRun::IsHead(const TUrlJob& Job) const { return !jobs_.empty() && &jobs_.front()->Job() == &Job; }

void TBatchRun::BecomeHead(TUrlJob& Job) {
  EnterSeries(Job.Series);
  FCurrent = static_cast<int32_t>(Job.Number);
  WriteLines(Job);
  if (Job.State != TUrlJob::TState::Fetching) return;
  // The status panel follows the head: its progress so far, if any.
  bool known;
  {
    std::lock_guard<std::mutex> lock(progress_mu_);
    TWorkerProgress& p = progress_[static_cast<size_t>(Job.Worker)];
    known = p.Received > 0 || p.Length >= 0;
    if (known) p.Fresh = true;
  }
  // A hop may be a Location the server sent.
  if (!known) Status(CpText(" 正在连接 ") + Job.Hop);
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

void TBatchRun::Status(const std::string& Text) { view_.SetStatusText(ShownText(Text)); }

void TBatchRun::CountMisses() {
  for (int64_t number : misses_) summary_.Add(number, TUrlOutcome::Failed);
  misses_.clear();
}

bool TBatchRun::IsMiss(const TUrlResult& Result) {
  return Result.Outcome == TUrlOutcome::Failed && !Result.File;
}

bool TBatchRun::Ended(const TUrlResult& Result, std::string& Error) {
  const bool miss = IsMiss(Result);
  // Past the end of the series (URLs under way when it was seen): a miss
  // there is no failure.
  if (miss && series_[head_series_].Ended) {
    ++summary_.EndMisses;
    return true;
  }
  if (miss && FOptions.UntilMissing > 0) {
    misses_.push_back(Result.Number);
  } else {
    CountMisses();
    summary_.Add(Result.Number, Result.Outcome);
  }
  return !results_ || results_->Write(Result, Error);
}

void TBatchRun::EndRun() {
  view_.AddMemoLine(kHyphens);
  view_.AddMemoLine("] OK. ");
  Status(CpText(" 完成"));
  BecomeIdle();
}

void TBatchRun::BecomeIdle() {
  FTag = 0;
  view_.SetButtonCaption("Rodod");
  view_.SetButtonEnabled(true);
}

void TBatchRun::WaitForWorkers() {
  const int32_t count = 1 + static_cast<int32_t>(more_workers_.size());
  for (;;) {
    bool idle = true;
    for (int32_t i = 0; i < count; ++i) idle = idle && WorkerAt(i).Idle();
    if (idle) return;
    // Through the run's own pump, as the run loop waits: the window stays
    // served and a Ctrl-C is still seen. A view that throws again must not
    // end the wait while a fetch still writes into a sink.
    try {
      Pump();
    } catch (...) {
    }
    (void)any_idle_.WaitFor(std::chrono::milliseconds(100));
  }
}

void TBatchRun::Fail(const std::string& Message) {
  // Fetches may still be under way: the next click must find the workers
  // idle.
  WaitForWorkers();
  // What the fetches wrote goes with the run.
  DetachWorkers();
  sinks_.clear();
  jobs_.clear();
  holder_.clear();
  host_open_.clear();
  {
    std::lock_guard<std::mutex> lock(progress_mu_);
    for (TWorkerProgress& p : progress_) p.Fresh = false;
  }
  if (in_run_) BecomeIdle();
  in_run_ = false;
  last_end_ = TEnd::Failed;
  view_.ShowError(Message);
}

void TBatchRun::ShowProgress(int32_t Worker, int64_t Received, int64_t ContentLength) {
  // Only the newest figures wait: the run's thread shows the head's once
  // per pump, however many reads arrived in between.
  std::lock_guard<std::mutex> lock(progress_mu_);
  TWorkerProgress& p = progress_[static_cast<size_t>(Worker)];
  bytes_ += Received >= p.Received ? Received - p.Received : Received;
  p.Received = Received;
  p.Length = ContentLength;
  p.Fresh = true;
}

void TBatchRun::DropProgress(int32_t Worker) {
  // The try has ended: figures still waiting would overwrite what the run
  // shows next.
  std::lock_guard<std::mutex> lock(progress_mu_);
  progress_[static_cast<size_t>(Worker)] = TWorkerProgress();
}

void TBatchRun::Pump() {
  view_.ProcessMessages();
  if (FTag == 1 && view_.StopAsked()) RequestStop();
  std::optional<std::string> text;
  int64_t bytes;
  {
    std::lock_guard<std::mutex> lock(progress_mu_);
    bytes = bytes_;
    if (!jobs_.empty() && jobs_.front()->Job().State == TUrlJob::TState::Fetching) {
      TWorkerProgress& p = progress_[static_cast<size_t>(jobs_.front()->Job().Worker)];
      if (p.Fresh) text = ProgressText(FCurrent, FTotal, p.Received, p.Length);
      p.Fresh = false;
    }
  }
  if (text) Status(*text);
  if (workers_ <= 1 || FTag != 1) return;
  using namespace std::chrono;
  const auto now = steady_clock::now();
  if (now - overall_shown_ < milliseconds(200)) return;
  overall_shown_ = now;
  const double seconds = duration<double>(now - run_started_).count();
  view_.ShowOverall(ended_count_, urls_, seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0);
}

}  // namespace pixreel
