#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/run/output/run_summary.h"

namespace pixreel {

// One URL's line of the results file, as the URL ends.
struct TUrlResult {
  int64_t Number = 0;                         // "n": the number put into the URL
  std::string Url;                            // "url", in the code page
  std::string FinalUrl;                       // "final_url": after redirects, in the code page
  std::string Status;                         // "status": the status line, in the code page; "" without one
  std::string ContentType;                    // "content_type", in the code page
  int64_t Bytes = 0;                          // "bytes": saved
  std::optional<std::string> File;            // "file": the name saved (file-system bytes), or null
  TUrlOutcome Outcome = TUrlOutcome::Failed;  // "outcome"
  std::optional<std::string> Reason;          // "reason": words in the code page, or null
  // Not in the line but through "status": the status code of the answer
  // (-1 without one), and for an ErrorPage, whether it was a 3xx with a
  // Location that was not followed.
  int32_t StatusCode = -1;
  bool RedirectPage = false;
};

// The file of --results: JSON lines, one object per URL, then one
// {"summary": {...}} line. Each line goes out in one write(2) as soon as it
// is made, so a reader (or a killed run) sees whole lines. Texts become
// UTF-8; bytes that are not valid UTF-8 show as U+FFFD.
class TResultsFile {
 public:
  TResultsFile() = default;
  ~TResultsFile();
  TResultsFile(const TResultsFile&) = delete;
  TResultsFile& operator=(const TResultsFile&) = delete;

  // Creates the file (Path in the file system's encoding) or empties it.
  // False with the user's message in Error when it cannot.
  [[nodiscard]] bool Open(const std::string& Path, std::string& Error);
  // False with the user's message in Error when the line could not be
  // written whole.
  [[nodiscard]] bool Write(const TUrlResult& Result, std::string& Error);
  // {"summary": {"urls", "saved", "skipped", "failed", "stopped"}}.
  [[nodiscard]] bool WriteSummary(const TRunSummary& Summary, std::string& Error);

 private:
  bool WriteLine(const std::string& Line, std::string& Error);

  std::string path_;
  int fd_ = -1;
};

}  // namespace pixreel
