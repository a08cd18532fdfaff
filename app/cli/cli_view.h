#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "app/cli/cli_options.h"
#include "app/cli/rate_smoother.h"
#include "app/frontend/language_choice.h"
#include "app/run/batch_view.h"

namespace pixreel {

// The batch run's front end on a terminal: memo lines to standard output,
// the status line to standard error when it is a terminal; with --silent
// neither (the failure lines stay).
class TCliView : public IBatchView {
 public:
  TCliView(const TCliOptions& Options, std::string Folder, bool StatusToTerminal);

  // Clears the status line, so that other output to the terminal (a
  // failure line, the summary) never shares its line.
  void FinishStatusLine();
  const std::string& LastError() const { return last_error_; }

  // The command line has no button.
  void ShowRunState(TRunState) override {}
  void ClearMemo() override {}
  void AddMemoLine(const std::string& Line) override;
  void FlushMemo() override;
  // The status line (progress_line.h), in the words of --lang, redrawn at
  // most ten times a second to the terminal's width of the moment.
  void ShowStatus(const TRunStatus& Status) override;
  // With several workers the status line also tells the run's figures.
  void ShowOverall(const TRunOverall& Overall) override;
  // argv is UTF-8 whatever the code page; the folder stays as it came.
  std::string PatternText() override;
  std::string CountText() override;
  bool Padding() override { return options_.Padding; }
  bool ChooseFolder(std::string& Folder) override;
  void ShowError(const std::string& Message) override;
  // Nothing to dispatch: Ctrl-C is counted by its handler. A status that
  // waits for its turn to be drawn, or rates that have moved, are drawn.
  void ProcessMessages() override;
  bool StopAsked() override;
  bool WantsLog() override { return options_.Log; }
  // Standard error, one write per text so that lines stay whole.
  void LogText(const std::u16string& Text) override;
  // One line on standard error: "pixreel-cli: warning: TEXT".
  void Warning(const std::string& Text) override;
  // -C -: the parts under way are named on standard error by a second
  // Ctrl-C as it quits, and a part kept at a URL's end at once:
  // "pixreel-cli: kept the part of URL in PATH; -C - continues it".
  void PartUnderWay(int64_t Number, const std::string& Url, const std::string& Path) override;
  void PartEnded(int64_t Number, const std::string& Url, const std::string& Path, bool Kept) override;
  // One line on standard error: "N: URL: reason"; after the run's first
  // refused certificate, a hint of the flags that trust it.
  void UrlFailed(int64_t Number, const std::string& Url, const std::string& Reason) override;

 private:
  using TClock = std::chrono::steady_clock;
  TCliOptions options_;
  std::string folder_;
  bool status_to_terminal_;
  // Memo lines go to a terminal too: the status line makes way for them.
  bool memo_shares_terminal_;
  TLanguage language_;
  TClock::time_point started_ = TClock::now();
  // The terminal's line: the log comes on the workers' threads.
  std::mutex terminal_mu_;
  bool status_shown_ = false;
  bool status_due_ = false;  // a status not drawn yet
  TClock::time_point drawn_at_{};
  TRunStatus status_;  // the newest, its URL in UTF-8
  TRateSmoother file_bytes_{3.0};
  TRateSmoother run_bytes_{3.0};
  TRateSmoother run_files_{10.0};
  double Now() const;
  void Sample(const TRunOverall& Overall, double Now);
  // Draws the status line unless it was drawn less than a tenth of a
  // second ago (then it is due).
  void DrawStatusLine();
  void ClearStatusLineLocked();
  std::string last_error_;
  bool tls_hinted_ = false;
  // The parts under way, each URL's line (KeptPartLine) by its number.
  std::map<int64_t, std::string> parts_;
  static std::string KeptPartLine(const std::string& Url, const std::string& Path);
  // The lines of parts_ for the Ctrl-C handler.
  void PublishParts();
};

// Counts Ctrl-C presses; the second one ends the program at once.
void InstallInterruptHandler();
int InterruptCount();

}  // namespace pixreel
