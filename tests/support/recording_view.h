#pragma once
// A front end for the batch run's tests that records everything the run
// shows, as UTF-8, and lets a test act inside the run's pumps.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/run/batch_view.h"
#include "app/run/run_words.h"
#include "base/codepage.h"

namespace pixreel::test {

// A front end that records everything the run shows, as UTF-8.
class RecordingView : public IBatchView {
 public:
  std::string caption = "开  始";
  bool enabled = true;
  std::vector<std::string> memo{"Memo1"};
  std::vector<std::string> status_history;
  std::vector<std::string> errors;
  std::string pattern, count = "100";
  bool padding = false;
  std::optional<std::string> folder;                // nullopt: cancel
  std::function<void()> on_process;                 // runs inside ProcessMessages
  std::function<void(const std::string&)> on_memo;  // sees each line first; may throw
  std::vector<std::pair<std::string, bool>> button_history;
  std::vector<std::pair<std::string, bool>> button_at_error;  // caption and enabled as each error shows

  static std::string U(const std::string& cp) { return CpToValidUtf8(cp); }
  // The button and the status line in the default words.
  void ShowRunState(TRunState s) override {
    caption = U(CaptionText(s));
    enabled = TakesClick(s);
    button_history.emplace_back(caption, enabled);
  }
  void ClearMemo() override { memo.clear(); }
  void AddMemoLine(const std::string& l) override {
    if (on_memo) on_memo(U(l));
    memo.push_back(U(l));
  }
  std::vector<TRunStatus> statuses;  // as the run gave them
  void ShowStatus(const TRunStatus& s) override {
    status_history.push_back(U(StatusText(s)));
    statuses.push_back(s);
  }
  std::string PatternText() override { return pattern; }
  std::string CountText() override { return count; }
  bool Padding() override { return padding; }
  bool ChooseFolder(std::string& f) override {
    if (!folder) return false;
    f = *folder;
    return true;
  }
  void ShowError(const std::string& m) override {
    errors.push_back(U(m));
    button_at_error.emplace_back(caption, enabled);
  }
  void ProcessMessages() override {
    if (on_process) on_process();
  }
  std::vector<std::string> failures;  // "N: URL: reason"
  void UrlFailed(int64_t n, const std::string& url, const std::string& reason) override {
    failures.push_back(std::to_string(n) + ": " + U(url) + ": " + reason);
  }
  struct Overall {
    int64_t ended, total;
    double rate;
  };
  std::vector<Overall> overall;
  void ShowOverall(const TRunOverall& o) override {
    overall.push_back({o.Ended, o.Urls, o.BytesPerSecond()});
  }
  // With wants_log the HTTP client's log, as the workers write it.
  bool wants_log = false;
  bool WantsLog() override { return wants_log; }
  void LogText(const std::u16string& Text) override {
    const std::lock_guard<std::mutex> lock(log_mu_);
    log_ += WideToUtf8(Text) + "\n";
  }
  std::string Log() const {
    const std::lock_guard<std::mutex> lock(log_mu_);
    return log_;
  }

 private:
  mutable std::mutex log_mu_;
  std::string log_;
};

}  // namespace pixreel::test
