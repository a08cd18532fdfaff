#include "app/run/run_words.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>

#include "base/codepage.h"
#include "base/text.h"

namespace pixreel {

namespace {

// The user's decimal separator, read without touching the global locale.
std::string DecimalSeparator() {
  static const std::string sep = [] {
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (!loc) return std::string(".");
    std::string s = nl_langinfo_l(RADIXCHAR, loc);
    freelocale(loc);
    return s.empty() ? std::string(".") : s;
  }();
  return sep;
}

// A fixed word in the code page. Progress texts are composed for every
// 4 KiB read: each word is converted once per code page, not every time.
const std::string& CpWord(const char* Word) {
  thread_local std::string cached_code_page;
  thread_local std::string words[3];
  static const char* const kWords[] = {kConnectingWord, kReceivedWord, kDoneWord};
  if (std::string cp = CodePage(); cp != cached_code_page) {
    for (size_t i = 0; i < std::size(kWords); ++i) words[i] = CpText(kWords[i]);
    cached_code_page = cp;
  }
  for (size_t i = 0; i < std::size(kWords); ++i)
    if (kWords[i] == Word) return words[i];
  static const std::string none;
  return none;
}

}  // namespace

const char* CaptionWord(TRunState State) {
  switch (State) {
    case TRunState::IdleBeforeFirstRun:
      return "开  始";
    case TRunState::Running:
      return "停止";
    case TRunState::Stopping:
      return "正在停止";
    case TRunState::IdleAfterRun:
      break;
  }
  // Not the first caption: the button names itself once a run has been.
  return "Rodod";
}

std::string CaptionText(TRunState State) { return CpText(CaptionWord(State)); }

std::string StatusText(const TRunStatus& Status) {
  switch (Status.Activity) {
    case TRunStatus::TActivity::Connecting:
      return CpWord(kConnectingWord) + Status.Url;
    case TRunStatus::TActivity::Receiving:
      return ProgressText(Status.Current, Status.Total, Status.Received, Status.Announced);
    case TRunStatus::TActivity::Done:
      break;
  }
  return CpWord(kDoneWord);
}

std::string ProgressHead(int32_t Current, int32_t Total) {
  return "[" + IntToStr(Current) + "/" + IntToStr(Total) + "]";
}

std::string ProgressFigures(int64_t Received, int64_t ContentLength) {
  std::string tail;
  if (ContentLength > 0) {
    // Hundredths of a percent, rounded as "0.00%" rounds.
    const long long hundredths =
        std::llround(static_cast<double>(Received) / static_cast<double>(ContentLength) * 10000.0);
    std::string fraction = IntToStr(hundredths % 100);
    if (fraction.size() < 2) fraction.insert(fraction.begin(), '0');
    tail = "/" + IntToStr(ContentLength / 1024) + "K (" + IntToStr(hundredths / 100) + DecimalSeparator() +
           fraction + "%)";
  }
  return IntToStr(Received / 1024) + "K" + tail;
}

std::string ProgressText(int32_t Current, int32_t Total, int64_t Received, int64_t ContentLength) {
  return ProgressHead(Current, Total) + CpWord(kReceivedWord) + ProgressFigures(Received, ContentLength);
}

}  // namespace pixreel
