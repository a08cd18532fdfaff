#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/run/host_ledger.h"
#include "app/run/options/run_options.h"
#include "app/run/output/file_sink.h"
#include "engine/http/rate_limit.h"
#include "engine/worker/visitor_thread.h"

namespace pixreel {

class TH2Pool;

inline constexpr const char* kOperaUserAgent =
    "Opera/9.80 (Windows NT 5.1; U; zh-cn) Presto/2.5.24 Version/10.54";

// The request workers of a run, each with the sink its bodies go to, and
// which of them a URL holds. The first worker is the owner's (it lives as
// long as the owner); the others are made when a run first needs them and
// kept for the next. A run's workers share one cookie jar, one TLS session
// cache and one rate limit. Used on the run's thread; the workers report
// their progress and log texts on their own.
class TWorkerPool {
 public:
  // On a worker's thread: its body has Received bytes of Length (-1: none
  // announced).
  using TProgress = std::function<void(int32_t Worker, int64_t Received, int64_t Length)>;
  // On a worker's thread, one text at a time: a text of the HTTP client's
  // log.
  using TLog = std::function<void(const std::u16string& Text)>;

  TWorkerPool(TVisitorThread& First, TProgress OnProgress);
  // The workers made here end first: a fetch under way may still be
  // writing into a sink.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Workers made and set up for a run into Folder, each with a sink of
  // its own, none held: Count, which URLs may hold at once, and with
  // --split N as many more as make N, for the ranges of a body (Lend). With
  // Log set, the client's log goes there; with several workers each text
  // is led by "[N] ", the number of its worker's URL (NoteNumber).
  void Prepare(int32_t Count, const TRunOptions& Options, const std::string& Folder,
               const TRateClock& RateClock, TLog Log);
  // The run's workers, and how many of them URLs may hold at once.
  int32_t Count() const { return count_; }
  int32_t UrlCap() const { return url_cap_; }
  TVisitorThread& Worker(int32_t Index);
  TFileSink& Sink(int32_t Index) { return *sinks_[static_cast<size_t>(Index)]; }
  // The worker's sink, for a body that waits for its name past its
  // worker's next URL; the worker gets a new one. Only while the worker is
  // idle.
  std::unique_ptr<TFileSink> TakeSink(int32_t Index);
  // The same while the worker still writes into it (a URL queued behind
  // the one that holds it): its buffer stays.
  std::unique_ptr<TFileSink> TakeSinkInUse(int32_t Index);
  // The number of the URL Worker fetches, for its log texts.
  void NoteNumber(int32_t Worker, int64_t Number);

  // A worker no URL holds, or -1 (also when URLs hold UrlCap of them).
  int32_t FreeWorker() const;
  // A worker whose fetch a next URL may queue behind (held only by that
  // fetch and the URLs queued behind it, with room for one more), the one
  // with the fewest queued; or -1.
  int32_t WorkerToQueueOn();
  // The free worker for a URL of Host: one that keeps a connection to it,
  // else one that keeps none, else any; -1 when none is free.
  int32_t FreeWorkerFor(const std::string& Host, const THostLedger& Ledger) const;
  // Held by a URL, or by two: one fetching, one queued behind it.
  bool Held(int32_t Index) const { return held_[static_cast<size_t>(Index)] > 0; }
  void Hold(int32_t Index) { ++held_[static_cast<size_t>(Index)]; }
  void Release(int32_t Index) {
    if (held_[static_cast<size_t>(Index)] > 0) --held_[static_cast<size_t>(Index)];
  }
  // No URL holds a worker any more (the run ended with an error).
  void ReleaseAll() {
    held_.clear();
    lent_.clear();
  }
  // --split: a worker neither held nor lent, for a range of Host's body
  // (one that keeps a connection to Host first, then one that keeps none),
  // or -1; Lend holds it for the range's URL until GiveBack. A lent worker
  // counts for no URL's cap, and no URL queues behind it.
  int32_t LendableWorker(const std::string& Host, const THostLedger& Ledger) const;
  void Lend(int32_t Index);
  void GiveBack(int32_t Index);
  // The commands queued behind others taken back (an error ends the run).
  void UnqueueAll();

  // The run holds an HTTP/2 connection to Host that takes new streams:
  // --per-host then bounds its connections, not its URLs.
  bool SpeaksH2(const std::string& Host) const;
  // Every worker made is idle.
  bool AllIdle();
  // Sleeps until a worker is done or Limit has passed.
  void WaitForIdle(std::chrono::steady_clock::duration Limit) { (void)any_idle_.WaitFor(Limit); }
  // No visitor keeps a sink, a URL's answer or a connection past the run.
  void Detach();
  // The sinks go; every worker is idle.
  void DropSinks() {
    sinks_.clear();
    TFileSink::DropSpareBuffers();
  }
  // The workers made here end; the owner ends the first.
  void EndWorkers() { more_.clear(); }

 private:
  int32_t Made() const { return 1 + static_cast<int32_t>(more_.size()); }
  bool Lent(size_t Index) const { return Index < lent_.size() && lent_[Index]; }
  // The workers URLs hold, lent ones left out.
  int32_t HeldByUrls() const;
  void SetUp(int32_t Index);
  void MakeWorkers(int32_t Count);
  void SetLog(int32_t Count, TLog Log);

  TVisitorThread& first_;
  TProgress on_progress_;
  TWakeSignal any_idle_;  // set by a worker that is done
  // They live as long as the run, and past it while a fetch is still
  // writing (an error left the run); declared before the workers, so that
  // the workers end first.
  std::vector<std::unique_ptr<TFileSink>> sinks_;
  std::vector<std::unique_ptr<TVisitorThread>> more_;  // workers 1 ..
  int32_t count_ = 1;
  int32_t url_cap_ = 1;
  std::string folder_;         // the run's, for the sinks
  int64_t max_file_size_ = 0;  // --max-filesize, for the sinks
  std::vector<uint8_t> held_;  // URLs holding each worker
  std::vector<uint8_t> lent_;  // lent to a range (--split)
  std::mutex log_mu_;          // one log text at a time from several workers
  // Set before each Get.
  std::unique_ptr<std::atomic<int64_t>[]> log_numbers_;
  TLog log_;
  std::shared_ptr<TH2Pool> http2_;  // --http2: the run's connections
};

}  // namespace pixreel
