// ParseRunOption over arbitrary argument lists (input: the arguments, cut
// at NUL). Each call moves past its argument and at most its value; a
// failure says why; and whatever was taken keeps the bounds the run relies
// on: counts in range, seconds finite, no line break in a text that goes
// into a request head, headers sendable, the output name a valid template.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/options/run_options.h"
#include "app/run/output/output_name.h"
#include "engine/http/extra_headers.h"
#include "engine/http/given_cookies.h"
#include "engine/http/proxy_rules.h"

namespace {

bool HoldsLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// -b with a value that is no cookie text reads a file, -i a list or standard
// input: not from a fuzzer.
bool NamesCookieFile(const std::vector<std::string>& args, size_t i) {
  if ((args[i] == "-b" || args[i] == "--cookie") && i + 1 < args.size())
    return !pixreel::IsCookieText(args[i + 1]);
  if (args[i].starts_with("--cookie=")) return !pixreel::IsCookieText(args[i].substr(9));
  // -i reads its list, or standard input, when given.
  return args[i] == "-i" || args[i].starts_with("--input-file");
}

void ExpectBounds(const pixreel::TRunOptions& o) {
  if (o.MaxRedirects < 0 || o.MaxRedirects > 1000) std::abort();
  if (o.Retries && (*o.Retries < 0 || *o.Retries > 1000)) std::abort();
  for (double s : {o.RetryMaxTime, o.MaxTime, o.ConnectTimeout, o.Wait})
    if (!std::isfinite(s) || s < 0) std::abort();
  if (HoldsLineBreak(o.Referer)) std::abort();
  if (o.UserAgent && HoldsLineBreak(*o.UserAgent)) std::abort();
  for (const std::string& h : o.Headers)
    if (!pixreel::IsSendableHeader(h) || HoldsLineBreak(h)) std::abort();
  for (const std::string& c : o.Cookies)
    if (HoldsLineBreak(c)) std::abort();
  if (!o.Proxy.empty()) {
    pixreel::TProxySettings proxy;
    if (!pixreel::ParseProxy(o.Proxy, proxy)) std::abort();
  }
  std::string error;
  if (!pixreel::TOutputName::Parse(o.Output, error)) std::abort();
  if (o.DownloadArchive.find('\0') != std::string::npos || o.Results.find('\0') != std::string::npos)
    std::abort();
  if (o.From < 0 || o.Width < 0 || o.Width > 10 || o.UntilMissing < 0 || o.UntilMissing > 1000000)
    std::abort();
  if (o.Jobs < 1 || o.Jobs > pixreel::kMaxJobs || o.PerHost < 0 || o.PerHost > pixreel::kMaxJobs ||
      (o.PerHostAuto && o.PerHost != 0) || o.LimitRate < 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty() && args.size() < 64) {
    const size_t nul = text.find('\0');
    args.emplace_back(text.substr(0, nul));
    text = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  }

  pixreel::TRunOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (NamesCookieFile(args, i)) return 0;
    const size_t at = i;
    std::string error;
    const pixreel::TOptionParse parse = pixreel::ParseRunOption(args, i, options, error);
    if (i != at && (parse == pixreel::TOptionParse::NotAnOption || i != at + 1 || i >= args.size()))
      std::abort();
    if (parse == pixreel::TOptionParse::Failed) {
      if (error.empty()) std::abort();
      break;
    }
    if (parse == pixreel::TOptionParse::NotAnOption && !error.empty()) std::abort();
    ExpectBounds(options);
  }
  std::string error;
  if (!pixreel::CheckRunOptions(options, error) && error.empty()) std::abort();
  return 0;
}
