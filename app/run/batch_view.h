#pragma once
#include <string>

namespace pixreel {

// What the batch run needs of its front end. Every text is a byte string in
// the engine's code page, except the folder, whose bytes are the file
// system's (UTF-8). All calls come on the thread that runs the batch,
// except ProgressPending.
class IBatchView {
 public:
  virtual ~IBatchView() = default;

  virtual void SetButtonCaption(const std::string& Caption) = 0;
  virtual void SetButtonEnabled(bool Enabled) = 0;
  virtual void ClearMemo() = 0;
  virtual void AddMemoLine(const std::string& Line) = 0;
  virtual void SetStatusText(const std::string& Text) = 0;
  // The pattern, count text and padding choice, read when a run starts.
  virtual std::string PatternText() = 0;
  virtual std::string CountText() = 0;
  virtual bool Padding() = 0;
  // False when the user cancels. Folder is a path as file calls take it:
  // the code page governs texts, never path bytes.
  virtual bool ChooseFolder(std::string& Folder) = 0;
  virtual void ShowError(const std::string& Message) = 0;
  // Handles pending user input (a stop click, a close request).
  virtual void ProcessMessages() = 0;
  // Called on the worker thread: a new progress text waits; the view takes
  // it on its own thread with TBatchRun::TakeProgress.
  virtual void ProgressPending() = 0;
};

}  // namespace pixreel
