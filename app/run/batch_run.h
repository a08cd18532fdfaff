#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/run/batch_view.h"
#include "app/run/options/proxy_environment.h"
#include "app/run/options/run_options.h"
#include "app/run/output/content_types.h"
#include "app/run/output/download_archive.h"
#include "app/run/output/file_sink.h"
#include "app/run/output/output_name.h"
#include "app/run/output/results_file.h"
#include "app/run/output/run_summary.h"
#include "app/run/series/pattern_series.h"
#include "app/run/url/cookie_seeds.h"
#include "app/run/url/url_fetch.h"
#include "app/run/url/url_job.h"
#include "engine/http/rate_limit.h"
#include "engine/worker/visitor_thread.h"

namespace pixreel {

inline constexpr const char* kOperaUserAgent =
    "Opera/9.80 (Windows NT 5.1; U; zh-cn) Presto/2.5.24 Version/10.54";

// The batch run, shared by the window and the command line: the schedule
// of a series. It owns the request workers, makes each URL of the pattern
// when it reaches it, hands it to a worker (TUrlFetch moves each URL on
// through its tries to its end) and tells the view what to show. With
// --jobs N, N workers fetch URLs of the series at the same time; the memo
// still shows them in URL order, each URL's lines once every URL before it
// has been written (the head's as they come). The run's state lives on the
// thread that calls Click; the workers touch only their visitor, their
// sink, the shared cookie jar and the answer of the try under way.
class TBatchRun final : private IUrlSchedule {
 public:
  // Failed: an error left the run (an exception); it has been shown.
  enum class TEnd { None, Cancelled, Completed, SaveFailed, Failed };

  // Creates the first worker, subscribes to progress and sets the
  // User-Agent.
  explicit TBatchRun(IBatchView& View);
  // Ends the workers (a running command finishes first, see
  // TVisitorThread), then the sinks they may be writing into.
  ~TBatchRun();

  // The start/stop button: a stop request during a run, else a whole run.
  // An error that leaves the run is shown through the view once the button
  // is idle again; it does not leave Click.
  void Click();
  void RequestStop();
  bool Running() const { return FTag == 1; }
  // True while Click's run is under way, stop requested or not.
  bool InRun() const { return in_run_; }
  TEnd LastEnd() const { return last_end_; }
  // The tally of the last run, its Stopped set when the user stopped it
  // (LastEnd is then Completed).
  const TRunSummary& Summary() const { return summary_; }

  // Read when a run starts; the front end sets them while no run is under way.
  TRunOptions FOptions;
  int32_t FTag = 0;      // the run flag: 1 while a run is under way
  int32_t FCurrent = 0;  // the number of the lowest URL not yet ended
  int32_t FTotal = 0;
  TContentTypes FContentTypes;              // the extensions of saved bodies
  std::unique_ptr<TVisitorThread> FWorker;  // the first worker
  // Test seam: when set, a wait before another try (--retry, --per-host
  // auto, a short body fetched again) calls it with the seconds planned
  // instead of waiting, and they count as passed.
  // Called on the run's thread.
  std::function<void(double Seconds)> FRetryWait;
  // Test seam: when set, gives {stamp} in place of TimeStamp(), so that a
  // test can name many files within one millisecond. Called on the run's
  // thread.
  std::function<std::string()> FTimeStamp;
  // Test seam: when set, the pacing of --wait reads a clock that stands
  // still but for the waits this stands in for: a try that must wait for
  // its host's turn calls it with the host and the seconds instead of
  // waiting, and the clock moves on by them. Called on the run's thread.
  std::function<void(const std::string& Host, double Seconds)> FPaceWait;
  // Test seam: the clock that --limit-rate's limit reads and waits by, on
  // the workers' threads; empty: the steady clock.
  TRateClock FRateClock;
  // Test seam: --per-host auto has set Host's cap. Called on the run's
  // thread.
  std::function<void(const std::string& Host, int32_t Cap)> FOnHostCap;
  // The names the run has taken, with the count of links that found their
  // name taken.
  const TTakenNames& TakenNames() const { return taken_names_; }

 private:
  struct TWorkerProgress {
    int64_t Received = 0;
    int64_t Length = -1;
    bool Fresh = false;  // not shown yet
  };

  // ---- The run: begin, loop, finish ----
  void Run(const std::string& Folder);
  // The options' set-up (cookies, proxies, name, archive, results file),
  // the run's state afresh, the series read from the view. Throws for a
  // set-up problem, before anything is fetched.
  void BeginRun(const std::string& Folder);
  void OpenRunFiles();
  void ReadSeries();
  // Moves the URLs on until every one has ended, pumping the view.
  void Loop();
  // The end lines, the misses, the results file's summary.
  void FinishRun();

  // ---- The schedule ----
  // Workers 0 .. Count-1 made and set up for the run, with their sinks.
  void PrepareWorkers(int32_t Count);
  void SetUpWorker(int32_t Index);
  TVisitorThread& WorkerAt(int32_t Index);
  // An idle worker no URL holds, or -1.
  int32_t FreeWorker() const;
  // The free worker for a URL of Host: one that keeps a connection to it,
  // else one that keeps none, else any; -1 when none is free.
  int32_t FreeWorkerFor(const std::string& Host) const;
  // True while a series has URLs to start: moves on past a series whose
  // URLs have all started or whose end was seen, numbering the next one
  // on from it (from its last URL started when it had no bound).
  bool SeriesLeft();
  // The head has reached another series: the misses that did not end the
  // last one count as failures, and its end, if seen, is written.
  void EnterSeries(size_t Series);
  // Starts the next URLs of the series while a worker, and a connection
  // to the URL's host, are free, at most a few per worker ahead of the
  // head. True when one started or was skipped.
  bool StartUrls();
  // --skip-existing: a URL under way may take the name Job would take. Job
  // then waits for its end and is judged as with one worker.
  bool NameUnderWay(const TUrlJob& Job) const;
  // --until-missing: the URLs started past the last one known to have
  // given a file could make M misses in a row; nothing past them is
  // started. At most M URLs are thus under way past the last file.
  bool SeriesEndsAhead() const;
  // Moves every URL under way on: a try that ended, a wait that is over,
  // a try that may go (for a URL behind the head, only while the lines it
  // holds are few). True when one moved.
  bool StepJobs();
  // The URL's next try on its worker, a connection of its host held.
  void StartTry(TUrlFetch& Url);
  // The try has ended: its connection and progress given back, the URL
  // moved on.
  void TryEnded(TUrlFetch& Url);
  // The retry seam stands in for a wait the URL has just planned.
  void SkipWait(TUrlFetch& Url);
  void EndUrl(TUrlFetch& Url);
  // Its worker is free again once the URL has ended.
  void ReleaseWorker(const TUrlFetch& Url);
  // Writes the ended URLs at the head of the series, in URL order, and
  // counts them. True when one was written.
  bool FlushEnded();
  // Sleeps until a worker is done, a wait ends or 100 ms have passed.
  void WaitForWork();
  bool IsHead(const TUrlJob& Job) const;
  void BecomeHead(TUrlJob& Job);
  void Memo(TUrlJob& Job, std::string Line) override;
  void FailedLine(TUrlJob& Job, std::string Reason) override;
  void WriteLines(TUrlJob& Job);
  // A status text for the view, escaped as the memo lines are.
  void Status(const std::string& Text);
  bool Halted() const override { return FTag == 0 || save_failed_; }
  bool Stopped() const override { return FTag == 0; }
  bool OthersOpen(const std::string& Host) const override { return host_open_.contains(Host); }
  // A try of Host on Worker may go: its host has a connection free, or the
  // worker keeps one to it (which the try uses or replaces). Idle
  // connections of free workers to the host are closed to make room.
  bool HostHasRoom(const std::string& Host, int32_t Worker);
  void CloseConnection(const std::string& Host);
  // --wait: a try of Host may go now, its host's turn having come (or the
  // pace seam having stood in for the wait).
  bool HostDue(const std::string& Host);
  // --wait: a request to Host starts; the next one waits a gap from now.
  void Paced(const std::string& Host);
  // The pacing clock in seconds since the run began.
  double PaceNow() const;
  // --per-host auto: the connections Host may have now.
  int32_t HostCap(const std::string& Host) const;
  // --per-host auto: what a try's answer told of its host's load.
  void NoteLoad(const std::string& Host, const TUrlJob& Job);
  // The worker's kept connection is counted no longer (it is used, replaced
  // or closed).
  void ForgetKept(int32_t Worker);

  void ShowProgress(int32_t Worker, int64_t Received, int64_t ContentLength);
  void DropProgress(int32_t Worker);
  // The view's messages, its stop request, the head's newest progress
  // text and, with several workers, the overall count and rate.
  void Pump();
  // A URL that gave no file: what --until-missing counts.
  static bool IsMiss(const TUrlResult& Result);
  // How a URL ended: the summary, the results file, the run of misses.
  // False when the results file could not be written (Error says why).
  bool Ended(const TUrlResult& Result, std::string& Error);
  // The misses waiting to count as failed: they do not when they end the series.
  void CountMisses();
  void EndRun();
  void BecomeIdle();
  // Returns once every worker is idle, pumping the view meanwhile.
  void WaitForWorkers();
  // No visitor keeps a sink or a URL's answer past the run.
  void DetachWorkers();
  void Fail(const std::string& Message);

  IBatchView& view_;
  std::string folder_;
  std::optional<TOutputName> output_name_;
  std::unique_ptr<TDownloadArchive> archive_;
  std::unique_ptr<TResultsFile> results_;
  TRunSummary summary_;
  std::vector<int64_t> misses_;  // numbers of the head's series' URLs in a row that gave no file
  // From FOptions and the environment, when the run starts.
  TProxyRules proxy_rules_;
  bool in_run_ = false;
  TEnd last_end_ = TEnd::None;

  // The series of the batch, one a pattern, run one after another and
  // numbered as one: a URL's number in the batch is Base plus its own.
  struct TBatchSeries {
    TPatternSeries Urls;
    int64_t Base = 0;    // set when the series is reached
    bool Ended = false;  // --until-missing saw the end of its gallery
  };
  std::vector<TBatchSeries> series_;
  size_t current_ = 0;  // the series whose URLs start next
  int64_t next_ = 0;    // the next number of that series to start
  int64_t count_ = 0;   // the "/total" of the memo: the batch's last number; 0: no bound
  int64_t urls_ = 0;    // the URLs of the batch, when known ahead; 0: not
  // The series the URLs at the head belong to, and the misses with them.
  size_t head_series_ = 0;
  bool save_failed_ = false;
  std::string save_error_;

  // Workers 1 .. beside FWorker; made when a run first needs them.
  std::vector<std::unique_ptr<TVisitorThread>> more_workers_;
  int32_t workers_ = 1;  // the workers of this run
  // The run's bodies go here as they arrive, one sink per worker; they
  // live as long as the run, and past it while a fetch is still writing
  // (an error left the run).
  std::vector<std::unique_ptr<TFileSink>> sinks_;
  std::vector<TUrlJob*> holder_;  // the URL that holds each worker
  TTakenNames taken_names_;       // where each name's clashes go on
  // The URLs started and not yet written, in URL order; the first is the
  // head of the series.
  std::deque<std::unique_ptr<TUrlFetch>> jobs_;
  // Connections per host: under way, and with --keep-alive kept open.
  std::map<std::string, int32_t> host_open_;
  // --keep-alive: the host each worker keeps a connection to (counted in
  // host_open_); empty: none.
  std::vector<std::string> kept_host_;
  // --per-host auto: each host's cap, the clean answers in a row since it
  // last changed, and its era, which each change moves on: an overloaded
  // answer to a try of an earlier era was on its way before the change,
  // and changes nothing.
  struct THostLoad {
    int32_t Cap = 0;
    int32_t Clean = 0;
    uint32_t Era = 0;
  };
  std::map<std::string, THostLoad> host_load_;
  // --wait: when the next request to each host may start, on the pacing
  // clock (PaceNow).
  std::map<std::string, double> host_due_;
  double pace_passed_ = 0;    // the seconds the pace seam stood in for
  std::mt19937 pace_random_;  // --random-wait
  TWakeSignal any_idle_;      // set by a worker that is done
  int64_t ended_count_ = 0;
  std::chrono::steady_clock::time_point run_started_;
  std::chrono::steady_clock::time_point overall_shown_;

  TCookieSeeds cookie_seeds_;  // the run's -b cookies
  TUrlContext url_context_;    // what every URL of the run shares

  std::mutex progress_mu_;  // guards progress_ and bytes_
  std::vector<TWorkerProgress> progress_;
  int64_t bytes_ = 0;  // body bytes the run's workers have received
  std::mutex log_mu_;  // one log text at a time from several workers
  // The number of the URL each worker fetches, for its log texts; set
  // before each Get.
  std::unique_ptr<std::atomic<int64_t>[]> log_numbers_;
};

}  // namespace pixreel
