/*
 * Turns command-line arguments into fields of TRunOptions through one table, whose rows hold an
 * option's names and a function that checks and stores its value. ParseRunOption finds the first
 * row that matches the argument at Index, takes the value from that argument or the next one, and
 * runs the row's Apply. CheckRunOptions looks at options in combination, so it has to run after
 * the last one is parsed. The table is built on the first lookup and shared by the later ones.
 */
#include "app/run/run_options.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>

#include "app/run/output_name.h"
#include "app/run/proxy_rules.h"
#include "engine/http/extra_headers.h"
#include "engine/http/given_cookies.h"

namespace pixreel {

namespace {

// One option of the table. Long must not be null, since ParseRunOption makes a string of it for
// each row it tries. Apply gets an empty Value when TakesValue is false.
struct TOptionRow {
  const char* Short;  // "-L", or nullptr
  const char* Long;   // "--location"
  bool TakesValue;
  // False with Error set when the value is bad.
  std::function<bool(TRunOptions&, const std::string& Value, std::string& Error)> Apply;
};

// Writes Out only on success, so a refused value leaves the field as it was. from_chars skips no
// blanks and takes no "+", and the end test refuses a tail: "12x" stops at the x. A number too
// large for 32 bits comes back as an error, not wrapped.
bool ReadCount(const std::string& Text, int32_t Min, int32_t Max, int32_t& Out) {
  int32_t v = 0;
  auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
  if (ec != std::errc() || end != Text.data() + Text.size() || v < Min || v > Max) return false;
  Out = v;
  return true;
}

// Fractions and exponents are fine ("1.5", "2e1"), and 0 is accepted. from_chars also reads "inf"
// and "nan" as numbers, hence the isfinite test.
bool ReadSeconds(const std::string& Text, double& Out) {
  double v = 0;
  auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
  if (ec != std::errc() || end != Text.data() + Text.size() || !std::isfinite(v) || v < 0) return false;
  Out = v;
  return true;
}

// "500", "64k", "10M", "2G" (curl's suffixes, as powers of 1024).
bool ReadBytes(const std::string& Text, int64_t& Out) {
  if (Text.empty()) return false;
  int shift = 0;
  std::string digits = Text;
  switch (digits.back()) {
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
    default:
      break;
  }
  // A lone "k" leaves no digits here and is refused below.
  if (shift) digits.pop_back();
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The limit is tested before the shift, so the shift cannot overflow: with "G" the largest
  // number is INT64_MAX >> 30, or 8589934591.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v < 0 ||
      v > (INT64_MAX >> shift))
    return false;
  // "64k" gives 64 << 10, or 65536 bytes.
  Out = v << shift;
  return true;
}

bool HoldsLineBreak(const std::string& Text) { return Text.find_first_of("\r\n") != std::string::npos; }

// The shapes most rows share: a switch, a bounded count, seconds, a file name.
TOptionRow Switch(const char* Short, const char* Long, bool TRunOptions::*Field) {
  // The function lives on in the table after this call returns, so it holds its own copy of Field.
  return {Short, Long, false, [Field](TRunOptions& o, const std::string&, std::string&) {
            o.*Field = true;
            return true;
          }};
}

TOptionRow Count(const char* Short, const char* Long, int32_t Min, int32_t Max, int32_t TRunOptions::*Field,
                 const char* Problem) {
  // Problem is captured as a pointer, not as text, so it must outlive the table, as a string
  // literal does. Its wording repeats Min and Max by hand: change them together.
  return {Short, Long, true, [=](TRunOptions& o, const std::string& v, std::string& e) {
            if (ReadCount(v, Min, Max, o.*Field)) return true;
            e = Problem;
            return false;
          }};
}

TOptionRow Seconds(const char* Short, const char* Long, double TRunOptions::*Field) {
  return {Short, Long, true, [=](TRunOptions& o, const std::string& v, std::string& e) {
            if (ReadSeconds(v, o.*Field)) return true;
            e = std::string(Long) + " needs seconds";
            return false;
          }};
}

TOptionRow FileName(const char* Long, std::string TRunOptions::*Field) {
  return {nullptr, Long, true, [=](TRunOptions& o, const std::string& v, std::string& e) {
            // A NUL inside the name would cut it short wherever it is passed on as a C string.
            if (v.empty() || v.find('\0') != std::string::npos) {
              e = std::string(Long) + " needs a file name";
              return false;
            }
            o.*Field = v;
            return true;
          }};
}

// A local static is built once, even when several threads make the first call. Each row is
// complete by then, and callers only read it.
const std::vector<TOptionRow>& OptionTable() {
  static const std::vector<TOptionRow> rows = {
      Switch("-L", "--location", &TRunOptions::FollowRedirects),
      Count(nullptr, "--max-redirs", 0, 1000, &TRunOptions::MaxRedirects,
            "--max-redirs needs a number from 0 to 1000"),
      Switch("-f", "--fail", &TRunOptions::FailOnHttpError),
      {nullptr, "--retry", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         int32_t n = 0;
         if (!ReadCount(v, 0, 1000, n)) {
           e = "--retry needs a number from 0 to 1000";
           return false;
         }
         o.Retries = n;
         return true;
       }},
      Seconds(nullptr, "--retry-max-time", &TRunOptions::RetryMaxTime),
      {"-C", "--continue-at", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         // Only "-": where to go on is known from what was received.
         if (v == "-") return o.ContinueAt = true;
         e = "--continue-at takes only \"-\"";
         return false;
       }},
      {"-e", "--referer", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         if (HoldsLineBreak(v)) {
           e = "--referer must not hold a line break";
           return false;
         }
         std::string url = v;
         // Cleared first, so that a later -e without ";auto" undoes an earlier one that had it.
         o.AutoReferer = false;
         if (url.size() >= 5 && url.compare(url.size() - 5, 5, ";auto") == 0) {
           o.AutoReferer = true;
           url.resize(url.size() - 5);
         }
         o.Referer = url;
         return true;
       }},
      {"-A", "--user-agent", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         if (HoldsLineBreak(v)) {
           e = "--user-agent must not hold a line break";
           return false;
         }
         o.UserAgent = v;
         return true;
       }},
      {"-H", "--header", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         // A colon at position 0 means an empty name. What else the name and value may hold is
         // left to IsSendableHeader below, which has its own message.
         const size_t colon = v.find(':');
         if (HoldsLineBreak(v) || colon == std::string::npos || colon == 0) {
           e = "--header needs \"Name: value\" on one line";
           return false;
         }
         if (!IsSendableHeader(v)) {
           e = "--header needs a name without blanks and a value without control bytes";
           return false;
         }
         o.Headers.push_back(v);
         return true;
       }},
      {"-b", "--cookie", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         if (HoldsLineBreak(v)) {
           e = "--cookie must not hold a line break";
           return false;
         }
         // Not the cookie text curl's way: a file, read now so that one that
         // cannot be read is a usage error before any fetch.
         std::vector<TGivenCookie> cookies;
         if (!IsCookieText(v) && !ReadCookieFile(v, std::time(nullptr), cookies, e)) {
           e = "--cookie: " + e;
           return false;
         }
         // Only the argument is kept, once for each -b; the cookies read for the check are
         // dropped.
         o.Cookies.push_back(v);
         return true;
       }},
      {"-x", "--proxy", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         TProxySettings proxy;
         if (HoldsLineBreak(v) || !ParseProxy(v, proxy)) {
           e = "--proxy needs [http://]HOST:PORT";
           return false;
         }
         // The text is stored as given; the parsed proxy served only for the check.
         o.Proxy = v;
         return true;
       }},
      {nullptr, "--noproxy", true,
       [](TRunOptions& o, const std::string& v, std::string&) {
         // Any text is accepted here, an empty one too.
         o.NoProxy = v;
         return true;
       }},
      Seconds("-m", "--max-time", &TRunOptions::MaxTime),
      Seconds(nullptr, "--connect-timeout", &TRunOptions::ConnectTimeout),
      {"-o", "--output", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         // Parsed only to refuse a bad template at once; the options keep its text.
         if (!TOutputName::Parse(v, e)) {
           e = "--output: " + e;
           return false;
         }
         o.Output = v;
         return true;
       }},
      Switch(nullptr, "--skip-existing", &TRunOptions::SkipExisting),
      {nullptr, "--download-archive", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         // Borrows the check and the store of a FileName row made for this one call.
         // DownloadArchive is therefore already set when the test below fails, so the options are
         // not to be used after a failure.
         if (!FileName("--download-archive", &TRunOptions::DownloadArchive).Apply(o, v, e)) return false;
         // Read whole when the run starts: a FIFO would hang it and a
         // device never end. A missing file is made then.
         struct stat st {};
         // stat follows symbolic links, so a link to a regular file passes. When stat itself
         // fails, nothing is reported here.
         if (::stat(v.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
           e = "--download-archive needs a regular file: " + v + " is not one";
           return false;
         }
         return true;
       }},
      Count(nullptr, "--from", 0, 0x7FFFFFFF, &TRunOptions::From, "--from needs a number from 0"),
      Count(nullptr, "--width", 1, 10, &TRunOptions::Width, "--width needs a number from 1 to 10"),
      Count(nullptr, "--until-missing", 1, 1000000, &TRunOptions::UntilMissing,
            "--until-missing needs a number from 1 to 1000000"),
      Switch(nullptr, "--sniff", &TRunOptions::Sniff),
      FileName("--results", &TRunOptions::Results),
      {nullptr, "--max-filesize", true,
       [](TRunOptions& o, const std::string& v, std::string& e) {
         if (ReadBytes(v, o.MaxFileSize)) return true;
         e = "--max-filesize needs bytes (a number, or with k, M or G)";
         return false;
       }},
      Count("-j", "--jobs", 1, kMaxJobs, &TRunOptions::Jobs, "--jobs needs a number from 1 to 64"),
      Count(nullptr, "--per-host", 1, kMaxJobs, &TRunOptions::PerHost,
            "--per-host needs a number from 1 to 64"),
  };
  return rows;
}

}  // namespace

// On Taken, Index rests on the last argument used: "-m" "30" moves it by one, "--max-time=30"
// leaves it, so one more step reaches the next argument in both cases. On NotAnOption, Index,
// Options and Error are unchanged.
TOptionParse ParseRunOption(const std::vector<std::string>& Args, size_t& Index, TRunOptions& Options,
                            std::string& Error) {
  // A reference to the element, so it still names the option after Index moves on to the value.
  const std::string& arg = Args[Index];
  for (const TOptionRow& row : OptionTable()) {
    const std::string long_name = row.Long;
    std::optional<std::string> value;
    bool matched = false;
    // The "=" form is for long names of options with a value: "-m=30" and "--fail=1" match no row.
    // Testing for "=" right after the name keeps "--retry" from claiming "--retry-max-time=5".
    if (arg == long_name || (row.Short && arg == row.Short)) {
      matched = true;
    } else if (row.TakesValue && arg.size() > long_name.size() &&
               arg.compare(0, long_name.size(), long_name) == 0 && arg[long_name.size()] == '=') {
      matched = true;
      // "--noproxy=" gives an empty value, which still counts as given, so the next argument is
      // not taken for it.
      value = arg.substr(long_name.size() + 1);
    }
    if (!matched) continue;
    if (row.TakesValue && !value) {
      if (Index + 1 >= Args.size()) {
        Error = long_name + " needs a value";
        return TOptionParse::Failed;
      }
      // Taken even when it looks like an option: "-A" "-L" makes the user agent "-L".
      value = Args[++Index];
    }
    if (!row.Apply(Options, value.value_or(std::string()), Error)) return TOptionParse::Failed;
    return TOptionParse::Taken;
  }
  return TOptionParse::NotAnOption;
}

bool CheckRunOptions(const TRunOptions& Options, std::string& Error) {
  if (Options.SkipExisting && Options.Output.find("{stamp}") != std::string::npos) {
    std::string parse_error;
    // The text search above is only a cheap filter; the parsed name decides whether the stamp is
    // used. A template that does not parse passes here, as -o has its own check for that.
    auto name = TOutputName::Parse(Options.Output, parse_error);
    if (name && name->Uses(TNameField::Stamp)) {
      Error =
          "--skip-existing cannot tell a file of {stamp} from a new one: give -o without {stamp}, or use "
          "--download-archive FILE";
      return false;
    }
  }
  return true;
}

// Written by hand, apart from the table: an option, default or limit changed elsewhere has to be
// changed here too.
std::string RunOptionsUsage() {
  return "  -L, --location        follow redirects (301, 302, 303, 307, 308)\n"
         "      --max-redirs N    at most N hops (default 20)\n"
         "  -f, --fail            save nothing for a status other than 2xx\n"
         "      --retry N         try transient failures again up to N times\n"
         "      --retry-max-time S  no new try S seconds after the first\n"
         "  -C, --continue-at -   continue a short body where it stopped\n"
         "  -e, --referer URL     send this Referer (URL;auto: also on redirects)\n"
         "  -A, --user-agent TEXT send this User-Agent\n"
         "  -H, --header 'N: V'   add a request header (repeatable)\n"
         "  -b, --cookie DATA     cookies as name=value; ... or a cookie file\n"
         "  -x, --proxy HOST:PORT use this HTTP proxy\n"
         "      --noproxy LIST    hosts reached without a proxy\n"
         "  -m, --max-time S      cut a fetch S seconds after it began\n"
         "      --connect-timeout S  cut a connection not made in S seconds\n"
         "  -o, --output TEMPLATE file name from {n} {name} {stem} {ext} {stamp} {host}\n"
         "                        (default P{stamp}{ext}; \"/\" makes subfolders)\n"
         "      --skip-existing   fetch no URL whose file already exists\n"
         "      --download-archive FILE  record each URL saved; fetch none recorded\n"
         "      --from K          the first number (default 1; the count is the last)\n"
         "      --width W         zero-pad the numbers to W digits\n"
         "      --until-missing M end after M URLs in a row gave no file (--count 0: no bound)\n"
         "      --sniff           tell the extension from the body when the type does not\n"
         "      --results FILE    one JSON line per URL, then a summary\n"
         "      --max-filesize BYTES  fail a URL whose body passes BYTES (k, M, G)\n"
         "  -j, --jobs N          fetch N URLs at a time (default 1, at most 64)\n"
         "      --per-host N      at most N connections to one host at a time\n";
}

}  // namespace pixreel
