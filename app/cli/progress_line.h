#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/frontend/language_choice.h"
#include "app/run/run_status.h"

namespace pixreel {

// The rates beside the status, smoothed over the last seconds; none: not
// known yet.
struct TLineRates {
  std::optional<double> FileBytes;  // the head's body, bytes a second
  std::optional<double> RunBytes;   // the whole run's
  std::optional<double> RunFiles;   // URLs ended a second
};

// The command line's status line for Status (its Url in UTF-8), in UTF-8:
// the head's number, then its URL while connecting, or its bytes, and
// with a known length its share, a bar and the time left, and its speed;
// with Overall (several workers) also the URLs ended of the batch's, the
// files and bytes a second, and the time left for the batch when its end
// is known. Fitted into Width columns: it takes at most Width - 1 (a line
// that reaches the last column wraps on some terminals), shedding the
// least needed fields first, the bar then the rates, then cut.
std::string ProgressLine(const TRunStatus& Status, const TLineRates& Rates, bool Overall, int Width,
                         TLanguage Language);

// The columns Text takes on a terminal: East Asian wide characters two,
// combining marks none, the rest one.
size_t TextColumns(std::string_view Text);

// 1536 as "1.5 KiB", 1536.0 as "1.5 KiB/s", 3723.0 seconds as "1:02:03"
// (under an hour "2:03").
std::string SizeText(int64_t Bytes);
std::string RateText(double BytesPerSecond);
std::string DurationText(double Seconds);

}  // namespace pixreel
