#pragma once
#include <cstdio>
#include <string>

#include "app/cli/cli_options.h"
#include "app/run/batch_view.h"

namespace pixreel {

// The batch run's front end on a terminal: memo lines to standard output,
// the status line to standard error when it is a terminal; with --silent
// neither (the failure lines stay).
class TCliView : public IBatchView {
 public:
  TCliView(const TCliOptions& Options, std::string Folder, bool StatusToTerminal);

  // Clears the status line before other output goes to the terminal.
  void FinishStatusLine();
  // At the end: the last status text stays on its own line.
  void KeepStatusLine();
  const std::string& LastError() const { return last_error_; }

  // The command line has no button.
  void ShowRunState(TRunState) override {}
  void ClearMemo() override {}
  void AddMemoLine(const std::string& Line) override;
  // The status line in the default words.
  void ShowStatus(const TRunStatus& Status) override;
  // With several workers the status line also tells "ENDED/TOTAL URLs, RATE".
  void ShowOverall(const TRunOverall& Overall) override;
  // argv is UTF-8 whatever the code page; the folder stays as it came.
  std::string PatternText() override;
  std::string CountText() override;
  bool Padding() override { return options_.Padding; }
  bool ChooseFolder(std::string& Folder) override;
  void ShowError(const std::string& Message) override;
  // Nothing to dispatch: Ctrl-C is counted by its handler.
  void ProcessMessages() override {}
  bool StopAsked() override;
  bool WantsLog() override { return options_.Log; }
  // Standard error, one write per text so that lines stay whole.
  void LogText(const std::u16string& Text) override;
  // One line on standard error: "pixreel-cli: warning: TEXT".
  void Warning(const std::string& Text) override;
  // One line on standard error: "N: URL: reason"; after the run's first
  // refused certificate, a hint of the flags that trust it.
  void UrlFailed(int64_t Number, const std::string& Url, const std::string& Reason) override;

 private:
  TCliOptions options_;
  std::string folder_;
  bool status_to_terminal_;
  bool status_shown_ = false;
  std::string status_text_;  // the run's newest, in UTF-8
  std::string overall_;      // the overall count and rate, or empty
  void DrawStatusLine();
  std::string last_error_;
  bool tls_hinted_ = false;
};

// 1536.0 as "1.5 KiB/s".
std::string RateText(double BytesPerSecond);

// Counts Ctrl-C presses; the second one ends the program at once.
void InstallInterruptHandler();
int InterruptCount();

}  // namespace pixreel
