#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run/batch_numbering.h"
#include "app/run/batch_view.h"
#include "app/run/host_ledger.h"
#include "app/run/host_load.h"
#include "app/run/host_pacer.h"
#include "app/run/miss_streak.h"
#include "app/run/options/proxy_environment.h"
#include "app/run/options/run_options.h"
#include "app/run/output/content_types.h"
#include "app/run/output/download_archive.h"
#include "app/run/output/output_name.h"
#include "app/run/output/results_file.h"
#include "app/run/output/run_summary.h"
#include "app/run/output/stamp_sequence.h"
#include "app/run/progress_board.h"
#include "app/run/run_clock.h"
#include "app/run/series/pattern_series.h"
#include "app/run/url/cookie_seeds.h"
#include "app/run/url/url_fetch.h"
#include "app/run/url/url_job.h"
#include "app/run/worker_pool.h"
#include "base/shown_text.h"
#include "engine/worker/visitor_thread.h"

namespace pixreel {

// The batch run, shared by the window and the command line: the schedule
// of a series. It makes each URL of the pattern when it reaches it, hands
// it to a free worker (TUrlFetch moves each URL on through its tries to its
// end) and tells the view what to show. With --jobs N, N workers fetch URLs
// of the series at the same time; the memo still shows them in URL order,
// each URL's lines once every URL before it has been written (the head's
// as they come). The run's state lives on the thread that calls Click; the
// workers touch only their visitor, their sink, the shared cookie jar and
// the answer of the try under way. Its parts: the workers (TWorkerPool),
// the connections per host (THostLedger, THostLoad), --wait (THostPacer),
// the numbers of the batch (TBatchNumbering), --until-missing
// (TMissStreak) and the progress figures (TProgressBoard).
class TBatchRun final : private IUrlSchedule, private ISplitLender {
 public:
  // Failed: an error left the run (an exception); it has been shown.
  enum class TEnd { None, Cancelled, Completed, SaveFailed, Failed };

  // Creates the first worker, subscribes to progress and sets the
  // User-Agent. The run reads time and waits by Clock, which must outlive
  // it; without one, by the real clock.
  explicit TBatchRun(IBatchView& View);
  TBatchRun(IBatchView& View, IRunClock& Clock);
  // Ends the workers (a running command finishes first, see
  // TVisitorThread), then the sinks they may be writing into.
  ~TBatchRun();
  TBatchRun(const TBatchRun&) = delete;
  TBatchRun& operator=(const TBatchRun&) = delete;

  // The start/stop button: a stop request during a run, else a whole run.
  // An error that leaves the run is shown through the view once the button
  // is idle again; it does not leave Click.
  void Click();
  void RequestStop();
  // True from a run's start until a stop is asked for or the run ends.
  bool Running() const { return FTag == 1; }
  // True while Click's run is under way, stop requested or not.
  bool InRun() const { return in_run_; }
  TEnd LastEnd() const { return last_end_; }
  // The tally of the last run, its Stopped set when the user stopped it
  // (LastEnd is then Completed).
  const TRunSummary& Summary() const { return summary_; }

  // Read when a run starts; the front end sets them while no run is under way.
  TRunOptions FOptions;
  int32_t FTag = 0;      // the run flag: 1 while Running
  int32_t FCurrent = 0;  // the number of the lowest URL not yet ended
  int32_t FTotal = 0;
  TContentTypes FContentTypes;              // the extensions of saved bodies
  std::unique_ptr<TVisitorThread> FWorker;  // the first worker
  // Test seam: --per-host auto has set Host's cap. Called on the run's
  // thread.
  std::function<void(const std::string& Host, int32_t Cap)> FOnHostCap;
  // The names the run has taken, with the count of links that found their
  // name taken.
  const TTakenNames& TakenNames() const { return taken_names_; }

 private:
  // ---- The run: begin, loop, finish ----
  void Run(const std::string& Folder);
  // The options' set-up (cookies, proxies, name, archive, results file),
  // the run's state afresh, the series read from the view. Throws for a
  // set-up problem, before anything is fetched.
  void BeginRun(const std::string& Folder);
  void ResetParts();
  void OpenRunFiles();
  void ReadSeries();
  std::vector<std::string> Patterns();
  // Moves the URLs on until every one has ended, pumping the view.
  void Loop();
  // The end lines, the misses, the results file's summary.
  void FinishRun();
  void SaveFailedEnd(const std::string& Error);

  // ---- The schedule ----
  void PrepareWorkers(int32_t Count);
  // The head has reached another series: the misses that did not end the
  // last one count as failures, and its end, if seen, is written.
  void EnterSeries(size_t Series);
  // Starts the next URLs of the series while a worker, and a connection
  // to the URL's host, are free, at most a few per worker ahead of the
  // head. True when one started or was skipped.
  bool StartUrls();
  // The next URL of the series, made.
  std::unique_ptr<TUrlFetch> MakeUrl();
  // The URL may start now on Worker (-1: none is free).
  bool MayStart(const TUrlJob& Job, int32_t Worker);
  // A URL may queue behind another one's fetch on a worker, which then
  // takes it without waiting for the run: only where no cap on a host's
  // connections and no wait between requests needs to see the connection
  // free first.
  bool MayQueue() const;
  // Puts the URL at the end of the queue and starts it on Worker (Queued:
  // behind the URL it fetches), or, when it is not fetched (Worker -1),
  // skips it.
  void Launch(std::unique_ptr<TUrlFetch> Url, int32_t Worker, bool Queued);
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
  // Halted: the URLs queued behind others' fetches and not started yet go
  // as if never started (none of them is the head: the URL it waits
  // behind comes before it).
  void DropUnstarted();
  bool StepJob(TUrlFetch& Url, std::chrono::steady_clock::time_point Now);
  // The URL's next try on its worker, a connection of its host held;
  // Queued: behind the URL the worker fetches, or at once where that
  // fetch has just ended.
  void StartTry(TUrlFetch& Url, bool Queued = false);
  // The try has ended: its connection and progress given back, the URL
  // moved on.
  void TryEnded(TUrlFetch& Url);
  // --per-host auto: what the try's answer told of Host's load.
  void NoteLoad(const std::string& Host, const TUrlJob& Job);
  // The clock stands in for a wait the URL has just planned.
  void SkipWait(TUrlFetch& Url);
  void EndUrl(TUrlFetch& Url);
  // Its worker is free again once the URL has ended; a body that waits
  // for its name keeps the worker's sink.
  void ReleaseWorker(TUrlFetch& Url);
  // Writes the ended URLs at the head of the series, in URL order (their
  // bodies named then, stamps thus taken in order), and counts them. True
  // when one was written.
  bool FlushEnded();
  void WriteEnded(TUrlJob& Job);
  // Sleeps until a worker is done, a wait ends or 100 ms have passed.
  void WaitForWork();
  bool IsHead(const TUrlJob& Job) const;
  void BecomeHead(TUrlJob& Job);
  void Memo(TUrlJob& Job, std::string Line) override;
  void FailedLine(TUrlJob& Job, std::string Reason) override;
  void WriteLines(TUrlJob& Job);
  // The head's status for the view, its URL escaped as the memo lines are.
  void ShowStatus(TRunStatus::TActivity Activity, const std::string& Url,
                  const TProgressBoard::TFigures& Figures = {});
  TRunOverall Overall(std::chrono::steady_clock::time_point Now) const;
  bool Halted() const override { return !Running() || save_failed_; }
  bool Stopped() const override { return !Running(); }
  bool OthersOpen(const std::string& Host) const override { return ledger_.AnyOpen(Host); }
  // The view is told, the URL escaped as the memo lines are.
  void PartUnderWay(TUrlJob& Job, const std::string& Path) override {
    view_.PartUnderWay(Job.Number, ShownText(Job.Url), Path);
  }
  void PartEnded(TUrlJob& Job, const std::string& Path, bool Kept) override {
    view_.PartEnded(Job.Number, ShownText(Job.Url), Path, Kept);
  }
  // ---- ISplitLender: the workers and connections of a split body's ranges ----
  int32_t LendWorker(const std::string& Host) override;
  TVisitorThread& WorkerAt(int32_t Index) override { return pool_.Worker(Index); }
  bool MayConnect(const std::string& Host, int32_t Worker) override;
  void Connecting(const std::string& Host, int32_t Worker, int64_t Number) override;
  void Disconnected(const std::string& Host, int32_t Worker, bool Kept) override;
  void GiveBack(int32_t Worker) override { pool_.GiveBack(Worker); }
  bool PassRetryWait(double Seconds) override { return clock_.PassRetryWait(Seconds); }
  // A try of Host on Worker may go: its host has a connection free, or the
  // worker keeps one to it (which the try uses or replaces). Idle
  // connections of free workers to the host are closed to make room.
  bool HostHasRoom(const std::string& Host, int32_t Worker);

  // The view's messages, its stop request, the head's newest progress
  // text and, with several workers, the overall count and rate.
  void Pump();
  void ShowOverall();
  // How a URL ended: the summary, the results file, the run of misses.
  // False when the results file could not be written (Error says why).
  bool Ended(const TUrlResult& Result, std::string& Error);
  void EndRun();
  void BecomeIdle();
  // Returns once every worker is idle, pumping the view meanwhile.
  void WaitForWorkers();
  // No visitor keeps a sink or a URL's answer past the run.
  void DetachWorkers();
  void Fail(const std::string& Message);

  IBatchView& view_;
  TRealRunClock real_clock_;
  IRunClock& clock_;
  std::string folder_;
  std::optional<TOutputName> output_name_;
  std::unique_ptr<TDownloadArchive> archive_;
  std::unique_ptr<TResultsFile> results_;
  TRunSummary summary_;
  // From FOptions and the environment, when the run starts.
  TProxyRules proxy_rules_;
  bool in_run_ = false;
  TEnd last_end_ = TEnd::None;

  // The series of the batch, one a pattern, run one after another and
  // numbered as one.
  std::vector<TPatternSeries> series_;
  TBatchNumbering numbering_;
  // The series the URLs at the head belong to.
  size_t head_series_ = 0;
  TMissStreak misses_;  // the head's series' URLs in a row that gave no file
  bool save_failed_ = false;
  std::string save_error_;

  TProgressBoard progress_;
  TWorkerPool pool_;
  TTakenNames taken_names_;  // where each name's clashes go on
  TStampSequence stamps_;    // the {stamp}s taken so far
  // The URLs started and not yet written, in URL order; the first is the
  // head of the series.
  std::deque<std::unique_ptr<TUrlFetch>> jobs_;
  THostLedger ledger_;
  THostLoad host_load_;  // --per-host auto
  THostPacer pacer_;     // --wait
  int64_t ended_count_ = 0;

  TCookieSeeds cookie_seeds_;  // the run's -b cookies
  TUrlContext url_context_;    // what every URL of the run shares
};

}  // namespace pixreel
