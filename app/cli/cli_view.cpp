#include "app/cli/cli_view.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "app/frontend/run_report.h"
#include "app/run/run_words.h"
#include "base/codepage.h"
#include "base/shown_text.h"
#include "sockets/tls_session.h"

namespace pixreel {

namespace {

volatile std::sig_atomic_t g_interrupts = 0;
// A status line is drawn on the terminal: the stop's word clears it first.
volatile std::sig_atomic_t g_status_drawn = 0;

// Told at once, from the handler: constants through write(2) alone.
constexpr char kStopping[] =
    "pixreel-cli: stopping after the file being fetched (Ctrl-C again quits at once)\n";
constexpr char kClearLine[] = "\r\x1b[K";

void OnInterrupt(int) {
  if (g_interrupts > 0) _exit(130);
  g_interrupts = 1;
  const int saved = errno;
  if (g_status_drawn != 0) (void)!write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
  (void)!write(STDERR_FILENO, kStopping, sizeof kStopping - 1);
  errno = saved;
}

constexpr const char* kTlsHint =
    "pixreel-cli: hint: the server's certificate is not trusted; --cacert FILE or --capath DIR trusts its "
    "CA, -k skips the check\n";

// The run words a URL the TLS layer failed "TLS: " and the layer's words.
bool RefusedCertificate(std::string_view Reason) {
  constexpr std::string_view kTls = "TLS: ";
  return Reason.starts_with(kTls) && IsVerifyFailure(Reason.substr(kTls.size()));
}

}  // namespace

std::string RateText(double BytesPerSecond) {
  static const char* const kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  size_t unit = 0;
  while (BytesPerSecond >= 1024.0 && unit + 1 < std::size(kUnits)) {
    BytesPerSecond /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", BytesPerSecond, kUnits[unit]);
  return text;
}

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

int InterruptCount() { return g_interrupts; }

TCliView::TCliView(const TCliOptions& Options, std::string Folder, bool StatusToTerminal)
    : options_(Options),
      folder_(std::move(Folder)),
      status_to_terminal_(StatusToTerminal && !Options.Silent) {}

bool TCliView::StopAsked() { return g_interrupts > 0; }

void TCliView::LogText(const std::u16string& Text) {
  std::string out = ShownLogText(WideToUtf8(Text)) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void TCliView::UrlFailed(int64_t Number, const std::string& Url, const std::string& Reason) {
  FinishStatusLine();
  const std::string out = UrlFailureLine(Number, Url, Reason) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  if (!tls_hinted_ && RefusedCertificate(Reason)) {
    tls_hinted_ = true;
    std::fputs(kTlsHint, stderr);
  }
  std::fflush(stderr);
}

void TCliView::Warning(const std::string& Text) {
  FinishStatusLine();
  // The pattern in it is the user's own, but shown escaped all the same.
  const std::string out = "pixreel-cli: warning: " + ShownText(CpToValidUtf8(Text)) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void TCliView::AddMemoLine(const std::string& Line) {
  if (options_.Silent) return;
  FinishStatusLine();
  std::string out = CpToValidUtf8(Line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void TCliView::ShowStatus(const TRunStatus& Status) {
  if (!status_to_terminal_) return;
  status_text_ = CpToValidUtf8(StatusText(Status));
  DrawStatusLine();
}

void TCliView::ShowOverall(const TRunOverall& Overall) {
  if (!status_to_terminal_) return;
  overall_ = std::to_string(Overall.Ended);
  if (Overall.Urls > 0) overall_.append("/").append(std::to_string(Overall.Urls));
  overall_.append(" URLs, ").append(RateText(Overall.BytesPerSecond()));
  DrawStatusLine();
}

void TCliView::DrawStatusLine() {
  // One line, rewritten in place.
  std::string out = "\r" + status_text_;
  if (!overall_.empty()) out += "  [" + overall_ + "]";
  out += "\x1b[K";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  status_shown_ = true;
  g_status_drawn = 1;
}

void TCliView::FinishStatusLine() {
  if (!status_shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  status_shown_ = false;
  g_status_drawn = 0;
}

void TCliView::KeepStatusLine() {
  if (!status_shown_) return;
  std::fputs("\n", stderr);
  std::fflush(stderr);
  status_shown_ = false;
  g_status_drawn = 0;
}

std::string TCliView::PatternText() { return FromWide(Utf8ToWide(options_.Pattern)); }

std::string TCliView::CountText() { return FromWide(Utf8ToWide(options_.Count)); }

bool TCliView::ChooseFolder(std::string& Folder) {
  Folder = folder_;
  return true;
}

void TCliView::ShowError(const std::string& Message) { last_error_ = Message; }

}  // namespace pixreel
