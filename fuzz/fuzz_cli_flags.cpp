// ParseFlags over pixreel-cli's rows (its own, the run's, the config
// file's) and arbitrary command lines (input: the arguments, cut at NUL).
// A parse that stops says why and one that does not says nothing; the
// operands are arguments, in their order; the first argument's reading
// ends past it or past its value; and whatever was taken keeps the bounds
// the run relies on: counts in range, seconds finite, no line break in a
// text that goes into a request head, headers sendable, the output name a
// valid template.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/frontend/command_line.h"
#include "app/frontend/config_file.h"
#include "app/run/options/run_options.h"
#include "app/run/output/output_name.h"
#include "engine/http/extra_headers.h"
#include "engine/http/given_cookies.h"
#include "engine/http/proxy_rules.h"

namespace {

bool HoldsLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The command line's flags over Options and Choice. -b with a value that is
// no cookie text reads a file, and -i a list or standard input: not from a
// fuzzer, so those values are taken without reading them.
std::vector<pixreel::TFlag> Flags(pixreel::TCliOptions& Options, pixreel::TConfigChoice& Choice) {
  std::vector<pixreel::TFlag> flags = pixreel::CliFlags(Options);
  const std::vector<pixreel::TFlag> config = pixreel::BindFlags(pixreel::ConfigRows(), Choice);
  flags.insert(flags.end(), config.begin(), config.end());
  for (pixreel::TFlag& flag : flags) {
    const std::string_view name = flag.Shape->Long;
    if (name == "--input-file") {
      flag.Take = [](const std::string&, std::string&) { return true; };
    } else if (name == "--cookie") {
      flag.Take = [take = flag.Take](const std::string& Value, std::string& Problem) {
        return !pixreel::IsCookieText(Value) || take(Value, Problem);
      };
    }
  }
  return flags;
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

// Whether Operands are arguments of Args, in their order.
bool InOrderOf(const std::vector<std::string>& Operands, const std::vector<std::string>& Args) {
  size_t at = 0;
  for (const std::string& operand : Operands) {
    while (at < Args.size() && Args[at] != operand) ++at;
    if (at == Args.size()) return false;
    ++at;
  }
  return true;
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

  pixreel::TCliOptions options;
  pixreel::TConfigChoice choice;
  std::vector<std::string> operands;
  std::string error;
  const pixreel::TFlagsParse parse = pixreel::ParseFlags(args, Flags(options, choice), operands, error);
  if ((parse == pixreel::TFlagsParse::Parsed) != error.empty()) std::abort();
  if (!InOrderOf(operands, args)) std::abort();
  ExpectBounds(options.Run);
  if (choice.File && (choice.File->empty() || choice.File->find('\0') != std::string::npos)) std::abort();
  if (parse == pixreel::TFlagsParse::Parsed && !pixreel::CheckRunOptions(options.Run, error) && error.empty())
    std::abort();

  // The first argument alone: it, and at most its value.
  pixreel::TCliOptions first;
  pixreel::TConfigChoice first_choice;
  operands.clear();
  error.clear();
  size_t used = 0;
  const pixreel::TFlagsParse head =
      pixreel::ParseFlags(args, Flags(first, first_choice), operands, error, &used);
  if (used != (args.empty() ? 0 : 1) && (used != 2 || args.size() < 2)) std::abort();
  if ((head == pixreel::TFlagsParse::Parsed) != error.empty()) std::abort();
  ExpectBounds(first.Run);
  return 0;
}
