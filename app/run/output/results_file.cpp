#include "app/run/output/results_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/run/output/save_files.h"
#include "base/codepage.h"

namespace pixreel {

namespace {

// The keys in the order a reader expects them, not sorted.
using TJson = nlohmann::ordered_json;

TJson OrNull(const std::optional<std::string>& Text) { return Text ? TJson(*Text) : TJson(nullptr); }

// An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so the
// newline added here is the only one.
std::string Dumped(const TJson& Line) {
  // The default handler throws on bytes that are not UTF-8 (a file name
  // of another encoding); a results line must never end the run.
  return Line.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n";
}

}  // namespace

TResultsFile::~TResultsFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TResultsFile::Open(const std::string& Path, std::string& Error) {
  if (fd_ >= 0) ::close(fd_);
  path_ = Path;
  // Earlier contents are dropped. On failure fd_ is negative, and later writes report EBADF.
  fd_ = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    Error = CannotCreateText(Path, errno);
    return false;
  }
  return true;
}

bool TResultsFile::Write(const TUrlResult& Result, std::string& Error) {
  TJson line;
  line["n"] = Result.Number;
  line["url"] = CpToValidUtf8(Result.Url);
  line["final_url"] = CpToValidUtf8(Result.FinalUrl);
  line["status"] = CpToValidUtf8(Result.Status);
  line["content_type"] = CpToValidUtf8(Result.ContentType);
  line["bytes"] = Result.Bytes;
  // Not converted like the texts around it: bytes that are not UTF-8 reach Dumped, which replaces
  // them.
  line["file"] = OrNull(Result.File);
  line["outcome"] = std::string(OutcomeName(Result.Outcome));
  line["reason"] = Result.Reason ? TJson(CpToValidUtf8(*Result.Reason)) : TJson(nullptr);
  return WriteLine(Dumped(line), Error);
}

bool TResultsFile::WriteSummary(const TRunSummary& Summary, std::string& Error) {
  TJson counts;
  counts["urls"] = Summary.Urls;
  counts["saved"] = Summary.Saved;
  // Only where there were some: the counts then still add up to the URLs.
  if (Summary.ErrorPages > 0) counts["error_pages"] = Summary.ErrorPages;
  counts["skipped"] = Summary.Skipped;
  counts["failed"] = Summary.Failed;
  counts["stopped"] = Summary.Stopped;
  TJson line;
  line["summary"] = counts;
  return WriteLine(Dumped(line), Error);
}

bool TResultsFile::WriteLine(const std::string& Line, std::string& Error) {
  if (fd_ < 0) {
    Error = CannotWriteText(path_, EBADF);
    return false;
  }
  bool cut = false;
  if (const int err = AppendLine(fd_, Line, cut); err != 0) {
    Error = CannotWriteText(path_, err);
    return false;
  }
  return true;
}

}  // namespace pixreel
