#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/run/batch_view.h"
#include "app/run/download_archive.h"
#include "app/run/file_sink.h"
#include "app/run/output_name.h"
#include "app/run/proxy_rules.h"
#include "app/run/results_file.h"
#include "app/run/run_options.h"
#include "app/run/run_summary.h"
#include "base/string_list.h"
#include "engine/http/given_cookies.h"
#include "engine/worker/visitor_thread.h"

namespace pixreel {

inline constexpr const char* kOperaUserAgent =
    "Opera/9.80 (Windows NT 5.1; U; zh-cn) Presto/2.5.24 Version/10.54";

// The batch run, shared by the window and the command line: it owns the
// request worker and the content-type table, expands the pattern, fetches
// every URL (again while a body is short), saves the bodies and tells the
// view what to show.
class TBatchRun {
 public:
  // Failed: an error left the run (an exception); it has been shown.
  enum class TEnd { None, Cancelled, Completed, SaveFailed, Failed };

  // Creates the worker, subscribes to progress, sets the User-Agent and
  // fills the extension table.
  explicit TBatchRun(IBatchView& View);
  // Ends the worker (a running command finishes first, see TVisitorThread),
  // then the sink it may be writing into.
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

  static std::string ZeroPad(const std::string& Text, int Width);
  static int32_t ReadCount(const std::string& Text);
  static std::vector<std::string> BuildUrls(const std::string& Pattern, int32_t N, bool Padding);
  // The URL of number Index in a run up to N. The run makes each URL when
  // it reaches it, so that a count of 2^31-1 costs nothing up front.
  // Padding pads to Width digits, or to the width of N when Width is 0.
  static std::string UrlAt(const std::string& Pattern, int32_t N, bool Padding, int32_t Index,
                           int32_t Width = 0);
  // The number as put into the URL.
  static std::string NumberText(int32_t N, bool Padding, int32_t Index, int32_t Width = 0);
  static std::string ProgressText(int32_t Current, int32_t Total, int64_t Received, int64_t ContentLength);
  std::string ExtensionFor(const std::string& ContentType) const;
  // The table's extension for the content type (with --sniff's rows when
  // FOptions.Sniff), or nullopt when the table has none.
  std::optional<std::string> TableExtension(const std::string& ContentType) const;

  // Read when a run starts; the front end sets them while no run is under way.
  TRunOptions FOptions;
  int32_t FTag = 0;  // the run flag: 1 while a run is under way
  int32_t FCurrent = 0;
  int32_t FTotal = 0;
  TStringList FExtensions{'='};
  std::unique_ptr<TVisitorThread> FWorker;
  // Test seam: when set, a wait before another try (--retry) calls it with
  // the seconds planned instead of waiting, and they count as passed.
  std::function<void(double Seconds)> FRetryWait;

 private:
  void ShowProgress(TVisitor* Sender, int64_t Received, int64_t ContentLength);
  // The newest progress text, once.
  std::optional<std::string> TakeProgress();
  void DropProgress();
  // The view's messages, its stop request and the newest progress text:
  // between URLs, and as the worker's message pump during a fetch.
  void Pump();
  void Run(const std::string& Folder);
  // False when saving failed, with the message for the user in Error.
  // Number is the number as put into the URL.
  bool FetchOne(const std::string& Url, size_t K, size_t Count, const std::string& Number,
                std::string& Error);
  // How a URL ended: the summary, the results file, the run of misses.
  // False when the results file could not be written (Error says why).
  bool Ended(const TUrlResult& Result, std::string& Error);
  // Every extension a name with {ext} may have been saved with.
  std::vector<std::string> KnownExtensions() const;
  // Why a body that ended with an error is incomplete, in words.
  static std::string DamageReason(const TVisitor& Visitor);
  // The misses waiting to count as failed: they do not when they end the series.
  void CountMisses();
  // The -b cookies that go to the URL's host into the jar, once per host
  // and run (the secure ones once more for its first https URL).
  void GiveCookies(const std::string& Url);
  // -L and a redirect with a Location: the next hop is fetched instead.
  bool FollowsRedirect(const TVisitor& Visitor) const;
  // -f and a status other than 2xx: nothing of the response is kept.
  bool FailsForStatus(const TVisitor& Visitor) const;
  // Why a fetch gave no response (or was cut), in words.
  std::string NoResponseReason(const TVisitor& Visitor) const;
  // The wait before another try, pumping; false when a stop ended it.
  bool WaitToRetry(double Seconds);
  void EndRun();
  void BecomeIdle();
  void Fail(const std::string& Message);

  IBatchView& view_;
  std::string folder_;
  std::optional<TOutputName> output_name_;
  std::unique_ptr<TDownloadArchive> archive_;
  std::unique_ptr<TResultsFile> results_;
  TRunSummary summary_;
  std::vector<int64_t> misses_;  // numbers of the URLs in a row that gave no file
  // The run's bodies go here as they arrive; it lives as long as the run,
  // and past it while a fetch is still writing (an error left the run).
  std::unique_ptr<TFileSink> sink_;
  // From FOptions and the environment, when the run starts.
  TProxyRules proxy_rules_;
  bool in_run_ = false;
  double skipped_wait_ = 0;  // seconds FRetryWait stood in for
  TEnd last_end_ = TEnd::None;

  std::vector<TGivenCookie> given_cookies_;          // the run's -b cookies
  std::set<std::pair<std::string, bool>> given_to_;  // host, secure ones: given to it this run

  std::mutex progress_mu_;
  std::optional<std::string> progress_;
};

}  // namespace pixreel
