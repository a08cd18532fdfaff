#pragma once
#include <string>

namespace pixreel {

struct TSaveResult {
  bool Ok = false;
  std::string Path;   // the file written, or the one that could not be (file-system bytes)
  std::string Name;   // TFileSink: Path relative to the folder, once written
  std::string Error;  // the message for the user when not Ok, in the code page
};

// ---- The naming and the messages of a save, shared with TFileSink ----
// The names tried for a body, in order, are ClashName's for Clash = 0 up to
// kMaxNameClash; the first one not taken is used.
inline constexpr int kMaxNameClash = 10000;
// Creates a missing folder (in the file system's encoding) with its
// parents; a failure shows when a file is created in it.
void MakeFolder(const std::string& Folder);
// The user's messages for a file that could not be created or written, with
// the system's reason for the errno value.
std::string CannotCreateText(const std::string& Path, int Err);
std::string CannotWriteText(const std::string& Path, int Err);
// One line for a file opened to append (the archive, the results file), in
// one write so that it is never split: 0, the errno value of a failure, or
// ENOSPC when only part of it went out (a full disk; Cut is then true).
[[nodiscard]] int AppendLine(int Fd, const std::string& Line, bool& Cut);

}  // namespace pixreel
