#include "app/run/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/run/options/trust_environment.h"
#include "base/codepage.h"
#include "engine/http/h2_pool.h"
#include "sockets/tls_session_cache.h"

namespace pixreel {

namespace {

// URLs a worker may have waiting behind the one it fetches. The run's
// thread names, links and writes the memo lines of every URL, so it falls
// behind workers that fetch small files: with one waiting, a worker went
// idle (and was woken again) for most of its URLs; with more, the run
// hands several over in one visit.
constexpr size_t kQueueDepth = 3;

// Seconds as a visitor's bound in ms; 0 stays "no bound".
int32_t Milliseconds(double Seconds) {
  if (Seconds <= 0) return 0;
  return static_cast<int32_t>(std::min(std::ceil(Seconds * 1000.0), 2e9));
}

}  // namespace

TWorkerPool::TWorkerPool(TVisitorThread& First, TProgress OnProgress)
    : first_(First), on_progress_(std::move(OnProgress)) {
  SetUp(0);
}

TWorkerPool::~TWorkerPool() { EndWorkers(); }

TVisitorThread& TWorkerPool::Worker(int32_t Index) {
  return Index == 0 ? first_ : *more_[static_cast<size_t>(Index - 1)];
}

void TWorkerPool::SetUp(int32_t Index) {
  TVisitorThread& worker = Worker(Index);
  worker.FVisitor->OnProgress = [this, Index](TVisitor*, int64_t r, int64_t l) { on_progress_(Index, r, l); };
  worker.FIdleSignal = &any_idle_;
  worker.FQueueDepth = kQueueDepth;
}

void TWorkerPool::MakeWorkers(int32_t Count) {
  while (Made() < Count) {
    more_.push_back(std::make_unique<TVisitorThread>());
    SetUp(Made() - 1);
    // One jar for the run: a cookie one response sets goes with the next
    // request, whichever worker sends it.
    more_.back()->FVisitor->FCookieJar = first_.FVisitor->FCookieJar;
  }
}

void TWorkerPool::Prepare(int32_t Count, const TRunOptions& Options, const std::string& Folder,
                          const TRateClock& RateClock, TLog Log) {
  // --split: workers of their own for the ranges, so that a lone URL
  // splits; URLs hold at most Count of them.
  count_ = std::max(Count, std::clamp(Options.Split, 1, kMaxSplit));
  url_cap_ = Count;
  MakeWorkers(count_);
  // One session cache a run: any worker's next connection to a host
  // resumes a session made with it, none outlives the run.
  const auto tls_sessions = std::make_shared<TTlsSessionCache>();
  const TTlsTrust trust = ReadTlsTrust(Options, ProcessEnvironment);
  // One limit a run: its workers' bytes count together.
  const auto rate_limit =
      Options.LimitRate > 0 ? std::make_shared<TRateLimit>(Options.LimitRate, RateClock) : nullptr;
  // One set of HTTP/2 connections a run, which its workers' streams share.
  http2_ = Options.Http2 ? std::make_shared<TH2Pool>(Options.PerHost) : nullptr;
  for (int32_t i = 0; i < count_; ++i) {
    TVisitor& visitor = *Worker(i).FVisitor;
    visitor.FHttp2 = http2_;
    // auto's cap learns from a refused stream as from a 503.
    visitor.FH2RefusedEndsFetch = Options.PerHostAuto;
    visitor.FTlsSessions = tls_sessions;
    visitor.FTlsTrust = trust;
    visitor.FRateLimit = rate_limit;
    visitor.FUserAgent = Options.UserAgent ? *Options.UserAgent : std::string(kOperaUserAgent);
    visitor.FMaxTimeMs = Milliseconds(Options.MaxTime);
    visitor.FConnectTimeoutMs = Milliseconds(Options.ConnectTimeout);
    visitor.FKeepAlive = Options.KeepAlive;
  }
  SetLog(count_, std::move(Log));
  sinks_.clear();
  folder_ = Folder;
  max_file_size_ = Options.MaxFileSize;
  for (int32_t i = 0; i < count_; ++i) {
    sinks_.push_back(std::make_unique<TFileSink>(Folder));
    sinks_.back()->FMaxSize = Options.MaxFileSize;
  }
  held_.assign(static_cast<size_t>(count_), 0);
  lent_.assign(static_cast<size_t>(count_), 0);
}

std::unique_ptr<TFileSink> TWorkerPool::TakeSink(int32_t Index) {
  std::unique_ptr<TFileSink>& sink = sinks_[static_cast<size_t>(Index)];
  std::unique_ptr<TFileSink> taken = std::move(sink);
  sink = std::make_unique<TFileSink>(folder_);
  sink->FMaxSize = max_file_size_;
  taken->ShedBuffer();
  return taken;
}

std::unique_ptr<TFileSink> TWorkerPool::TakeSinkInUse(int32_t Index) {
  std::unique_ptr<TFileSink>& sink = sinks_[static_cast<size_t>(Index)];
  std::unique_ptr<TFileSink> taken = std::move(sink);
  sink = std::make_unique<TFileSink>(folder_);
  sink->FMaxSize = max_file_size_;
  return taken;
}

void TWorkerPool::SetLog(int32_t Count, TLog Log) {
  log_ = std::move(Log);
  for (int32_t i = 0; i < Count; ++i) {
    TVisitorThread& worker = Worker(i);
    if (log_ && Count == 1) {
      worker.OnLog = [this](TVisitorThread*, const std::u16string& Text) { log_(Text); };
    } else if (log_) {
      // Several workers' texts interleave: each tells its URL's number.
      worker.OnLog = [this, i](TVisitorThread*, const std::u16string& Text) {
        const int64_t number = log_numbers_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
        const std::u16string text = Utf8ToWide("[" + std::to_string(number) + "] ") + Text;
        std::lock_guard<std::mutex> lock(log_mu_);
        log_(text);
      };
    } else {
      worker.OnLog = nullptr;
    }
  }
  log_numbers_ = std::make_unique<std::atomic<int64_t>[]>(static_cast<size_t>(Count));
}

void TWorkerPool::NoteNumber(int32_t Worker, int64_t Number) {
  log_numbers_[static_cast<size_t>(Worker)].store(Number, std::memory_order_relaxed);
}

int32_t TWorkerPool::HeldByUrls() const {
  int32_t n = 0;
  for (size_t i = 0; i < held_.size(); ++i) n += held_[i] && !Lent(i) ? 1 : 0;
  return n;
}

int32_t TWorkerPool::FreeWorker() const {
  if (HeldByUrls() >= url_cap_) return -1;
  for (size_t i = 0; i < held_.size(); ++i)
    if (!held_[i]) return static_cast<int32_t>(i);
  return -1;
}

int32_t TWorkerPool::WorkerToQueueOn() {
  // The one with the fewest waiting, of those that only the URL fetching
  // there and the ones queued behind it hold (no URL waits there for
  // another try).
  int32_t best = -1;
  size_t fewest = kQueueDepth;
  for (size_t i = 0; i < held_.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    if (!held_[i] || Lent(i) || Worker(index).Idle()) continue;
    const size_t queued = Worker(index).Queued();
    if (queued < fewest && held_[i] == 1 + queued) {
      best = index;
      fewest = queued;
    }
  }
  return best;
}

void TWorkerPool::UnqueueAll() {
  for (int32_t i = 0; i < Made(); ++i) (void)Worker(i).Unqueue();
}

int32_t TWorkerPool::FreeWorkerFor(const std::string& Host, const THostLedger& Ledger) const {
  return HeldByUrls() >= url_cap_ ? -1 : LendableWorker(Host, Ledger);
}

bool TWorkerPool::SpeaksH2(const std::string& Host) const { return http2_ && http2_->SpeaksH2(Host); }

bool TWorkerPool::AllIdle() {
  for (int32_t i = 0; i < Made(); ++i)
    if (!Worker(i).Idle()) return false;
  return true;
}

int32_t TWorkerPool::LendableWorker(const std::string& Host, const THostLedger& Ledger) const {
  int32_t unused = -1;
  int32_t any = -1;
  for (size_t i = 0; i < held_.size(); ++i) {
    if (held_[i]) continue;
    const auto index = static_cast<int32_t>(i);
    const std::string& kept = Ledger.KeptBy(index);
    if (!kept.empty() && kept == Host) return index;
    if (kept.empty() && unused < 0) unused = index;
    if (any < 0) any = index;
  }
  return unused >= 0 ? unused : any;
}

void TWorkerPool::Lend(int32_t Index) {
  lent_[static_cast<size_t>(Index)] = 1;
  Hold(Index);
}

void TWorkerPool::GiveBack(int32_t Index) {
  if (!Lent(static_cast<size_t>(Index))) return;
  lent_[static_cast<size_t>(Index)] = 0;
  Release(Index);
}

void TWorkerPool::Detach() {
  for (int32_t i = 0; i < Made(); ++i) {
    TVisitor& visitor = *Worker(i).FVisitor;
    visitor.FBodySink = nullptr;
    visitor.OnHeaders = nullptr;
    // A connection kept open does not outlive the run.
    visitor.Disconnect();
    visitor.FHttp2 = nullptr;
  }
  http2_.reset();
}

}  // namespace pixreel
