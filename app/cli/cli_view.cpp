#include "app/cli/cli_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "app/cli/progress_line.h"
#include "app/frontend/run_report.h"
#include "app/run/run_words.h"
#include "base/codepage.h"
#include "base/shown_text.h"
#include "sockets/tls_session.h"

namespace pixreel {

namespace {

// Atomics, not sig_atomic_t: the signal may come on any thread, a worker's
// too, and the run's thread reads them.
std::atomic<int> g_interrupts{0};
// A status line is drawn on the terminal: the stop's word clears it first.
std::atomic<bool> g_status_drawn{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may use only lock-free atomics");

// Told at once, from the handler: constants through write(2) alone.
constexpr char kStopping[] =
    "pixreel-cli: stopping after the file being fetched (Ctrl-C again quits at once)\n";
constexpr char kClearLine[] = "\r\x1b[K";

// -C -: the lines that name the parts under way, for a second Ctrl-C to
// write as they are. The run's thread swaps the text whole; the old one
// is freed only while no handler can be reading it (g_quitting, set
// before the handler reads: a Dekker pair, both sequentially consistent).
std::atomic<const std::string*> g_parts_text{nullptr};
std::atomic<bool> g_quitting{false};

void OnInterrupt(int) {
  if (g_interrupts.exchange(1) > 0) {
    g_quitting.store(true);
    if (const std::string* parts = g_parts_text.load()) {
      if (g_status_drawn) (void)!write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
      (void)!write(STDERR_FILENO, parts->data(), parts->size());
    }
    _exit(130);
  }
  const int saved = errno;
  if (g_status_drawn) (void)!write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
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

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // Restartable system calls go on after the first Ctrl-C instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

int InterruptCount() { return g_interrupts; }

TCliView::TCliView(const TCliOptions& Options, std::string Folder, bool StatusToTerminal)
    : options_(Options),
      folder_(std::move(Folder)),
      status_to_terminal_(StatusToTerminal && !Options.Silent),
      memo_shares_terminal_(status_to_terminal_ && isatty(STDOUT_FILENO) == 1),
      language_(Options.Language.value_or(
          LocaleLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")))) {}

bool TCliView::StopAsked() { return g_interrupts > 0; }

void TCliView::LogText(const std::u16string& Text) {
  std::string out = ShownLogText(WideToUtf8(Text)) + "\n";
  const std::lock_guard<std::mutex> lock(terminal_mu_);
  ClearStatusLineLocked();
  std::fflush(stdout);
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void TCliView::UrlFailed(int64_t Number, const std::string& Url, const std::string& Reason) {
  FinishStatusLine();
  std::fflush(stdout);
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
  std::fflush(stdout);
  // The pattern in it is the user's own, but shown escaped all the same.
  const std::string out = "pixreel-cli: warning: " + ShownText(CpToValidUtf8(Text)) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void TCliView::AddMemoLine(const std::string& Line) {
  if (options_.Silent) return;
  if (memo_shares_terminal_) FinishStatusLine();
  std::string out = CpToValidUtf8(Line);
  out += '\n';
  // Gathered until FlushMemo, or until a text to stderr, which may share
  // the file or terminal, goes out.
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void TCliView::FlushMemo() { std::fflush(stdout); }

std::string TCliView::KeptPartLine(const std::string& Url, const std::string& Path) {
  return "pixreel-cli: kept the part of " + ShownText(CpToValidUtf8(Url)) + " in " + ShownText(Path) +
         "; -C - continues it\n";
}

void TCliView::PartUnderWay(int64_t Number, const std::string& Url, const std::string& Path) {
  parts_[Number] = KeptPartLine(Url, Path);
  PublishParts();
}

void TCliView::PartEnded(int64_t Number, const std::string& Url, const std::string& Path, bool Kept) {
  parts_.erase(Number);
  PublishParts();
  if (!Kept) return;
  FinishStatusLine();
  std::fflush(stdout);
  const std::string line = KeptPartLine(Url, Path);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void TCliView::PublishParts() {
  std::string text;
  for (const auto& [number, line] : parts_) text += line;
  const std::string* fresh = text.empty() ? nullptr : new std::string(std::move(text));
  const std::string* old = g_parts_text.exchange(fresh);
  if (!g_quitting.load()) delete old;
}

double TCliView::Now() const { return std::chrono::duration<double>(TClock::now() - started_).count(); }

void TCliView::Sample(const TRunOverall& Overall, double Now) {
  run_bytes_.Add(Now, Overall.Bytes);
  run_files_.Add(Now, Overall.Ended);
}

void TCliView::ShowStatus(const TRunStatus& Status) {
  if (!status_to_terminal_) return;
  const std::lock_guard<std::mutex> lock(terminal_mu_);
  const double now = Now();
  // The head's speed is its own try's: a new head or a new try starts it
  // again.
  if (Status.Activity != TRunStatus::TActivity::Receiving || Status.Current != status_.Current)
    file_bytes_.Reset();
  if (Status.Activity == TRunStatus::TActivity::Receiving) file_bytes_.Add(now, Status.Received);
  status_ = Status;
  status_.Url = CpToValidUtf8(Status.Url);
  Sample(Status.Run, now);
  status_due_ = true;
  DrawStatusLine();
}

void TCliView::ShowOverall(const TRunOverall& Overall) {
  if (!status_to_terminal_) return;
  const std::lock_guard<std::mutex> lock(terminal_mu_);
  status_.Run = Overall;
  Sample(Overall, Now());
  status_due_ = true;
  DrawStatusLine();
}

void TCliView::ProcessMessages() {
  if (!status_to_terminal_) return;
  const std::lock_guard<std::mutex> lock(terminal_mu_);
  if (status_due_ || status_shown_) DrawStatusLine();
}

void TCliView::DrawStatusLine() {
  const TClock::time_point at = TClock::now();
  if (at - drawn_at_ < std::chrono::milliseconds(100)) return;
  const double now = Now();
  const bool several = options_.Run.Jobs > 1;
  // One worker: its file's speed is the run's, which goes on from one
  // file to the next.
  const TLineRates rates{.FileBytes = several ? file_bytes_.PerSecond(now) : run_bytes_.PerSecond(now),
                         .RunBytes = run_bytes_.PerSecond(now),
                         .RunFiles = run_files_.PerSecond(now)};
  // The width of the moment, so that a resized terminal gets a line that
  // fits at the next redraw.
  winsize size{};
  const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  const std::string out = "\r" + ProgressLine(status_, rates, several, width, language_) + "\x1b[K";
  std::fflush(stdout);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  status_shown_ = true;
  g_status_drawn = true;
  status_due_ = false;
  drawn_at_ = at;
}

void TCliView::ClearStatusLineLocked() {
  if (!status_shown_) return;
  std::fflush(stdout);
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  status_shown_ = false;
  g_status_drawn = false;
  // Back at the next redraw, after what took its place.
  status_due_ = true;
}

void TCliView::FinishStatusLine() {
  const std::lock_guard<std::mutex> lock(terminal_mu_);
  ClearStatusLineLocked();
}

std::string TCliView::PatternText() { return FromWide(Utf8ToWide(options_.Pattern)); }

std::string TCliView::CountText() { return FromWide(Utf8ToWide(options_.Count)); }

// Never cancels: main has already settled on the folder and tried to create a file in it.
bool TCliView::ChooseFolder(std::string& Folder) {
  Folder = folder_;
  return true;
}

// Only kept here; main prints it through LastError once the run is over and the status line has
// its own row.
void TCliView::ShowError(const std::string& Message) { last_error_ = Message; }

}  // namespace pixreel
