#pragma once
#include <cstdint>
#include <string>

#include "app/run/run_status.h"

namespace pixreel {

// What the batch run needs of its front end: the one interface between them.
// Every text is a byte string in the engine's code page, except the folder
// (the file system's bytes) and the log (UTF-16). A memo line, a status's
// URL and a failed URL's URL and reason come escaped (ShownText): they may
// carry a server's bytes, but no byte below 0x20 and no 0x7F. The run's
// state and status come as data, which the front end words (run_words.h
// holds the default words). All calls come on the thread that runs the
// batch, except LogText.
class IBatchView {
 public:
  virtual ~IBatchView() = default;

  // The button's state has changed: Running as a run starts, Stopping
  // when a stop is asked for, IdleAfterRun when the run has ended.
  virtual void ShowRunState(TRunState State) = 0;
  virtual void ClearMemo() = 0;
  virtual void AddMemoLine(const std::string& Line) = 0;
  // The memo lines added so far are shown: the run calls it before it
  // waits and when it ends, so a view may gather lines between (one
  // write for many URLs).
  virtual void FlushMemo() {}
  // What the run is doing at the head: connecting as a URL becomes the
  // head or starts as the head, its newest progress each time the run
  // pumps, done at the end.
  virtual void ShowStatus(const TRunStatus& Status) = 0;
  // With several workers, at most five times a second: the URLs ended so
  // far, of the batch's (0: not known ahead), and the body bytes received
  // since the run began.
  virtual void ShowOverall(const TRunOverall& Overall) { (void)Overall; }
  // The pattern, count text and padding choice, read when a run starts.
  virtual std::string PatternText() = 0;
  virtual std::string CountText() = 0;
  virtual bool Padding() = 0;
  // False when the user cancels.
  virtual bool ChooseFolder(std::string& Folder) = 0;
  virtual void ShowError(const std::string& Message) = 0;
  // Handles pending user input (a stop click, a close request). The run
  // calls it before each URL and, while fetches are under way, at least
  // every 100 ms from its wait for the workers.
  virtual void ProcessMessages() = 0;
  // Asked after each ProcessMessages: a stop the run cannot see being
  // clicked (Ctrl-C on a terminal).
  virtual bool StopAsked() { return false; }
  // Read when a run starts: whether the HTTP client's log goes to LogText.
  virtual bool WantsLog() { return false; }
  // On a worker's thread, one log text at a time; each worker's in order.
  // With several workers their texts interleave, each led by "[N] ", the
  // number of its URL.
  virtual void LogText(const std::u16string& Text) { (void)Text; }
  // A word of warning about what the run was asked to do (a pattern that
  // makes the same URL every time), once per run, before the first fetch.
  virtual void Warning(const std::string& Text) { (void)Text; }
  // -C -: the body of URL (its 1-based number) is written to the hidden
  // part file at Path (file-system bytes) until PartEnded: a quit at once
  // leaves it there. Kept: the URL ended unfinished and the part stays
  // for a next run with -C -; else it is gone (named, or of no use).
  virtual void PartUnderWay(int64_t Number, const std::string& Url, const std::string& Path) {
    (void)Number;
    (void)Url;
    (void)Path;
  }
  virtual void PartEnded(int64_t Number, const std::string& Url, const std::string& Path, bool Kept) {
    (void)Number;
    (void)Url;
    (void)Path;
    (void)Kept;
  }
  // A URL that gave nothing to save: its 1-based number, the URL as the
  // pattern made it, and why, in words ("connection refused", "HTTP 404").
  virtual void UrlFailed(int64_t Number, const std::string& Url, const std::string& Reason) {
    (void)Number;
    (void)Url;
    (void)Reason;
  }
};

}  // namespace pixreel
