#include "app/run/batch_run.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <thread>

#include "app/run/body_sniffer.h"
#include "app/run/shown_text.h"
#include "base/codepage.h"
#include "base/int_reader.h"
#include "base/root.h"
#include "base/text.h"
#include "engine/http/fetch_rules.h"
#include "engine/worker/message_pump.h"

namespace pixreel {

namespace {

const std::string kHyphens(41, '-');

// 24286 as "24,286".
std::string Grouped(int64_t Value) {
  std::string digits = std::to_string(Value < 0 ? -Value : Value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return Value < 0 ? "-" + digits : digits;
}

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

// Seconds as a visitor's bound in ms; 0 stays "no bound".
int32_t Milliseconds(double Seconds) {
  if (Seconds <= 0) return 0;
  return static_cast<int32_t>(std::min(std::ceil(Seconds * 1000.0), 2e9));
}

std::string SecondsText(double Seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", Seconds);
  return text;
}

// A socket failure in words, as a user reads it.
std::string ErrorWords(int32_t Code) {
  switch (Code) {
    case ECONNREFUSED:
      return "connection refused";
    case ECONNRESET:
      return "connection reset";
    case ETIMEDOUT:
      return "connection timed out";
    case EHOSTUNREACH:
      return "host unreachable";
    case ENETUNREACH:
      return "network unreachable";
    case kHostNotFound:
      return "host not found";
    default: {
      std::string text = std::strerror(Code);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

}  // namespace

TBatchRun::TBatchRun(IBatchView& View) : view_(View) {
  FWorker = std::make_unique<TVisitorThread>();
  FWorker->FVisitor->OnProgress = [this](TVisitor* s, int64_t r, int64_t l) { ShowProgress(s, r, l); };
  FWorker->FVisitor->FUserAgent = kOperaUserAgent;
  // A redirect that is followed, or a status that --fail rejects, has no
  // body worth reading.
  FWorker->FVisitor->OnHeaders = [this](TVisitor* v, bool& accept) {
    if (FollowsRedirect(*v) || FailsForStatus(*v)) accept = false;
  };
  FExtensions.Add("image/jpeg=.jpg");
  FExtensions.Add("image/gif=.gif");
  FExtensions.Add("image/png=.png");
  FExtensions.Add("image/bmp=.bmp");
  FExtensions.Add("text/html=.htm");
  FExtensions.Add("application/x-shockwave-flash=.swf");
}

TBatchRun::~TBatchRun() {
  // The worker first: a fetch under way may still be writing into the sink.
  FWorker.reset();
}

void TBatchRun::Click() {
  if (FTag == 1) {
    RequestStop();
    return;
  }
  // The click is where an error ends: the window's message loop and the
  // command line go on with the button idle.
  try {
    std::string folder;
    if (!view_.ChooseFolder(folder)) {
      last_end_ = TEnd::Cancelled;
      return;
    }
    Run(folder);
  } catch (const std::exception& e) {
    Fail(e.what());
  } catch (...) {
    Fail("Unknown error.");
  }
}

void TBatchRun::RequestStop() {
  if (FTag != 1) return;
  view_.SetButtonCaption(CpText("正在停止"));
  view_.SetButtonEnabled(false);
  FTag = 0;
}

void TBatchRun::Run(const std::string& Folder) {
  // A cookie file is read when the run starts; one that cannot be read
  // ends the run before anything is fetched.
  given_cookies_.clear();
  given_to_.clear();
  if (std::string error; !LoadGivenCookies(FOptions.Cookies, std::time(nullptr), given_cookies_, error)) {
    Fail(error);
    return;
  }
  in_run_ = true;
  // An unusable proxy ends the run before any fetch: going direct instead
  // would bypass a proxy the user asked for.
  if (std::string error; !ReadProxyRules(FOptions, ProcessEnvironment, proxy_rules_, error))
    throw std::runtime_error(error);
  // The worker's wait serves the view through the run for the length of
  // the run, and hands it the client's log when it asks for it.
  struct PumpForTheRun {
    explicit PumpForTheRun(TBatchRun& Run) {
      SetMessagePump([&Run] {
        Run.Pump();
        return false;
      });
    }
    ~PumpForTheRun() { SetMessagePump(nullptr); }
  } pump(*this);
  if (view_.WantsLog())
    FWorker->OnLog = [this](TVisitorThread*, const std::u16string& Text) { view_.LogText(Text); };
  else
    FWorker->OnLog = nullptr;
  // The name template, the archive and the results file: a problem with
  // any ends the run before a fetch.
  {
    std::string error;
    output_name_ = TOutputName::Parse(FOptions.Output, error);
    if (!output_name_) throw std::runtime_error("--output: " + error);
    archive_.reset();
    if (!FOptions.DownloadArchive.empty()) {
      archive_ = std::make_unique<TDownloadArchive>();
      if (!archive_->Open(FOptions.DownloadArchive, error)) throw std::runtime_error(error);
    }
    results_.reset();
    if (!FOptions.Results.empty()) {
      results_ = std::make_unique<TResultsFile>();
      if (!results_->Open(FOptions.Results, error)) throw std::runtime_error(error);
    }
  }
  summary_ = TRunSummary();
  misses_.clear();
  folder_ = Folder;
  sink_ = std::make_unique<TFileSink>(Folder);
  FWorker->FVisitor->FUserAgent = FOptions.UserAgent ? *FOptions.UserAgent : std::string(kOperaUserAgent);
  FWorker->FVisitor->FExtraHeaders = FOptions.Headers;
  view_.SetButtonCaption(CpText("停止"));
  FTag = 1;
  view_.ClearMemo();
  const int32_t n = ReadCount(view_.CountText());
  const std::string pattern = view_.PatternText();
  // --width turns padding on.
  const bool padding = view_.Padding() || FOptions.Width > 0;
  FTotal = n;
  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  // With --until-missing a count of 0 has no upper bound: the misses end it.
  const int64_t last = FOptions.UntilMissing > 0 && n == 0 ? int64_t{0x7FFFFFFF} : n;
  bool series_ended = false;
  std::string error;
  auto save_failed = [&] {
    // The error leaves the click: its box comes once the button is idle.
    sink_.reset();
    CountMisses();
    std::string ignored;
    if (results_) (void)results_->WriteSummary(summary_, ignored);
    BecomeIdle();
    last_end_ = TEnd::SaveFailed;
    in_run_ = false;
    view_.ShowError(error);
  };
  // 64 bits: the count may be 2^31-1.
  for (int64_t k = FOptions.From; k <= last; ++k) {
    Pump();
    if (FTag == 0) break;
    const auto number = static_cast<int32_t>(k);
    if (!FetchOne(UrlAt(pattern, n, padding, number, FOptions.Width), static_cast<size_t>(k), count,
                  NumberText(n, padding, number, FOptions.Width), error)) {
      save_failed();
      return;
    }
    if (FOptions.UntilMissing > 0 && static_cast<int64_t>(misses_.size()) >= FOptions.UntilMissing) {
      // The end of the gallery: those misses are no failures.
      misses_.clear();
      series_ended = true;
      view_.AddMemoLine(" End of series after " + IntToStr(FOptions.UntilMissing) + " misses.");
      break;
    }
  }
  sink_.reset();
  CountMisses();
  summary_.Stopped = !series_ended && FTag == 0;
  if (results_ && !results_->WriteSummary(summary_, error)) {
    save_failed();
    return;
  }
  EndRun();
  last_end_ = TEnd::Completed;
  in_run_ = false;
}

void TBatchRun::CountMisses() {
  for (int64_t number : misses_) summary_.Add(number, TUrlOutcome::Failed);
  misses_.clear();
}

bool TBatchRun::Ended(const TUrlResult& Result, std::string& Error) {
  const bool miss = Result.Outcome == TUrlOutcome::Failed && !Result.File;
  if (miss && FOptions.UntilMissing > 0) {
    misses_.push_back(Result.Number);
  } else {
    CountMisses();
    summary_.Add(Result.Number, Result.Outcome);
  }
  return !results_ || results_->Write(Result, Error);
}

bool TBatchRun::FetchOne(const std::string& Url, size_t K, size_t Count, const std::string& Number,
                         std::string& Error) {
  FCurrent = static_cast<int32_t>(K);
  TUrlResult result;
  result.Number = static_cast<int64_t>(K);
  result.Url = Url;
  TNameFields fields;
  fields.Number = Number;
  fields.Name = UrlName(Url);
  fields.Host = TVisitor::SplitUrl(Url).Host;
  // Known before the fetch: the file is there, or the archive holds the URL.
  std::optional<std::string> existing;
  if (archive_ && archive_->Contains(Url))
    existing = archive_->SavedName(Url);
  else if (FOptions.SkipExisting)
    existing = output_name_->Existing(folder_, fields, KnownExtensions());
  if (existing) {
    view_.AddMemoLine("[" + IntToStr(static_cast<long long>(K)) + "/" +
                      IntToStr(static_cast<long long>(Count)) + "] " + Url);
    view_.AddMemoLine("] Skipped.");
    result.Outcome = TUrlOutcome::Skipped;
    if (!existing->empty()) result.File = *existing;
    return Ended(result, Error);
  }
  view_.SetStatusText(CpText(" 正在连接 ") + Url);
  view_.AddMemoLine("[" + IntToStr(static_cast<long long>(K)) + "/" +
                    IntToStr(static_cast<long long>(Count)) + "] " + Url);
  TVisitor& visitor = *FWorker->FVisitor;
  TFileSink& sink = *sink_;
  visitor.FBodySink = &sink;
  visitor.FMaxTimeMs = Milliseconds(FOptions.MaxTime);
  visitor.FConnectTimeoutMs = Milliseconds(FOptions.ConnectTimeout);
  const auto started = std::chrono::steady_clock::now();
  const double skipped_before = skipped_wait_;
  std::string url = Url;
  std::string referer = FOptions.Referer;
  std::vector<std::string> hops{Url};  // every URL of the chain, for loops
  int32_t retries = 0;
  int64_t last_end = -1;  // where the last short try of --retry ended
  bool ranges = false;    // the server has offered byte ranges for url
  bool complete = false;  // a 416 said the body held is the whole one
  std::string failure;    // not empty: the URL failed and nothing is saved
  auto gave_up = [&](const std::string& Problem) {
    return retries == 0 ? Problem : "gave up after " + IntToStr(retries + 1) + " tries: " + Problem;
  };
  for (;;) {
    // A short body goes on where it ended when the server offers ranges;
    // every other fetch starts its body afresh, also one that fails
    // before any body arrives.
    const bool resume = FOptions.ContinueAt && ranges && !sink.Failed() && sink.Size() > 0;
    if (!resume) sink.Discard();
    visitor.FRangeFrom = resume ? sink.Size() : -1;
    visitor.SetReferer(referer);
    visitor.FProxy = ProxyFor(proxy_rules_, url);
    GiveCookies(url);
    FWorker->Get(url);
    FWorker->WaitUntilIdle();
    DropProgress();
    // A body the disk would not take is a failed save: fetching it again
    // would not mend that.
    if (sink.Failed()) break;
    const int32_t status = visitor.FStatusCode;
    const bool timed_out = visitor.FTimedOut != TVisitor::TTimeOut::None;
    if (FollowsRedirect(visitor) && !timed_out) {
      if (static_cast<int32_t>(hops.size()) - 1 >= FOptions.MaxRedirects) {
        failure = "too many redirects";
        break;
      }
      std::string next = ResolveReference(url, Trim(visitor.FHeaders->Value("Location")));
      if (std::find(hops.begin(), hops.end(), next) != hops.end()) {
        failure = "redirect loop";
        break;
      }
      hops.push_back(next);
      view_.AddMemoLine(" Redirect: " + next);
      if (FOptions.AutoReferer) referer = url;
      url = std::move(next);
      ranges = false;
      last_end = -1;
      if (FTag == 0) break;
      continue;
    }
    // A range counts the bytes as sent, the file holds them decoded: only a
    // body without a content coding can be continued where the file ends.
    const std::string coding = Trim(visitor.FHeaders->Value("Content-Encoding"));
    if (!coding.empty() && !SameTextAscii(coding, "identity"))
      ranges = false;
    else if (status == 206 || SameTextAscii(Trim(visitor.FHeaders->Value("Accept-Ranges")), "bytes"))
      ranges = true;
    if (visitor.FRangeFrom >= 0 && status == 416) {
      const int64_t total = ContentRangeLength(visitor.FHeaders->Value("Content-Range"));
      complete = total < 0 || total == sink.Size();
      if (!complete) failure = "HTTP 416";
      break;
    }
    // Bytes as received, not as decoded: a coded body may inflate to less
    // than its announced length and must not be fetched for ever.
    const int64_t length = visitor.FContentLength;
    const int64_t got = visitor.FBodyBytesReceived;
    // A body refused for its status is not short: it was never read.
    const bool short_body = length > 0 && got < length && !FailsForStatus(visitor);
    if (!FOptions.Retries) {
      if (timed_out || !short_body || FTag == 0) break;
      view_.AddMemoLine(" Retry...");
      continue;
    }
    // No status line and no body: nothing came that could be kept.
    const bool no_response = timed_out || (status < 0 && got == 0);
    std::string problem;
    if (no_response)
      problem = NoResponseReason(visitor);
    else if (IsRetryStatus(status))
      problem = "HTTP " + IntToStr(status);
    else if (short_body)
      problem = "body incomplete";
    if (problem.empty() || FTag == 0) break;
    const int64_t end_at = visitor.FBodyOffset + got;
    // The same end twice: the server will not send more.
    if (short_body && end_at == last_end) {
      failure = gave_up(problem);
      break;
    }
    last_end = short_body ? end_at : -1;
    double wait = std::min(60.0, std::ldexp(1.0, std::min(retries, 6)));
    if (auto after = RetryAfterSeconds(visitor.FHeaders->Value("Retry-After"), std::time(nullptr)))
      wait = std::min(600.0, *after);
    bool out_of_time = false;
    if (FOptions.RetryMaxTime > 0) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() +
          (skipped_wait_ - skipped_before);
      out_of_time = elapsed >= FOptions.RetryMaxTime;
      wait = std::min(wait, FOptions.RetryMaxTime - elapsed);
    }
    if (retries >= *FOptions.Retries || out_of_time) {
      // A status page is what the server answered: --fail decides on it.
      if (no_response || short_body) failure = gave_up(problem);
      break;
    }
    ++retries;
    view_.AddMemoLine(" Retry...");
    if (!WaitToRetry(wait)) break;
  }
  visitor.FBodySink = nullptr;
  visitor.FRangeFrom = -1;
  const int32_t status = visitor.FStatusCode;
  if (failure.empty() && !complete && !sink.Failed()) {
    // A fetch cut short, or one that got no response, leaves nothing to
    // keep, also not the parts of earlier tries.
    if (visitor.FTimedOut != TVisitor::TTimeOut::None || (status < 0 && visitor.FBodyBytesReceived == 0))
      failure = gave_up(NoResponseReason(visitor));
  }
  // The server's bytes: shown escaped, kept as they came for the lookup.
  view_.AddMemoLine("ContentType: " + ShownText(visitor.FContentType));
  result.FinalUrl = url;
  result.Status = visitor.FStatusLine;
  result.ContentType = visitor.FContentType;
  auto no_file = [&](const std::string& Memo, std::optional<std::string> Reason) {
    sink.Discard();
    view_.AddMemoLine(Memo);
    if (Reason) view_.UrlFailed(static_cast<int64_t>(K), Url, *Reason);
    // A stop that cut the URL short is no failure of it.
    result.Outcome = FTag == 0 && !Reason ? TUrlOutcome::Stopped : TUrlOutcome::Failed;
    result.Reason = Reason ? std::move(Reason) : (FTag == 0 ? "stopped" : "empty body");
    return Ended(result, Error);
  };
  if (failure.empty() && !complete && FailsForStatus(visitor))
    return no_file("] HTTP " + IntToStr(status), gave_up("HTTP " + IntToStr(status)));
  if (!failure.empty()) return no_file("] Size=0", failure);
  if (!sink.Failed() && sink.Size() == 0) return no_file("] Size=0", std::nullopt);
  // A body the exchange did not end cleanly: kept as the plain run keeps
  // it, but the URL has failed; -f keeps nothing of it.
  std::optional<std::string> damaged;
  if (!complete && visitor.FHasError && !sink.Failed()) {
    damaged = DamageReason(visitor);
    if (FOptions.FailOnHttpError) return no_file("] Size=0", damaged);
  }
  std::string extension;
  if (auto known = TableExtension(visitor.FContentType); known && !known->empty()) {
    extension = *known;
  } else {
    if (FOptions.Sniff) extension = SniffExtension(sink.FirstBytes());
    if (extension.empty()) extension = ExtensionFor(visitor.FContentType);
  }
  fields.Extension = extension;
  fields.Stamp = TimeStamp();
  std::string render_error;
  const std::optional<std::string> name = output_name_->Render(fields, render_error);
  if (!name) return no_file("] Size=0", render_error);
  const int64_t bytes = sink.Size();
  TSaveResult saved = sink.Keep(*name);
  if (!saved.Ok) {
    Error = std::move(saved.Error);
    return false;
  }
  // At once: a run ended in any way keeps what it saved.
  if (archive_ && !archive_->Append(Url, saved.Name, Error)) return false;
  view_.AddMemoLine("] Done.");
  result.Bytes = bytes;
  result.File = saved.Name;
  result.Outcome = TUrlOutcome::Saved;
  if (damaged) {
    view_.UrlFailed(static_cast<int64_t>(K), Url, *damaged);
    result.Outcome = TUrlOutcome::Failed;
    result.Reason = damaged;
  }
  return Ended(result, Error);
}

std::vector<std::string> TBatchRun::KnownExtensions() const {
  std::vector<std::string> exts;
  auto add = [&](std::string Ext) {
    if (!Ext.empty() && std::find(exts.begin(), exts.end(), Ext) == exts.end())
      exts.push_back(std::move(Ext));
  };
  add(".jpg");
  for (size_t i = 0; i < FExtensions.Count(); ++i) add(FExtensions.ValueFromIndex(i));
  if (FOptions.Sniff) {
    for (const TContentTypeRow& row : kSniffedContentTypes) add(std::string(row.Extension));
    for (const char* ext :
         {".jpg", ".png", ".gif", ".bmp", ".webp", ".avif", ".swf", ".mp4", ".webm", ".pdf", ".zip"})
      add(ext);
  }
  return exts;
}

std::string TBatchRun::DamageReason(const TVisitor& Visitor) {
  const int64_t got = Visitor.FBodyOffset + Visitor.FBodyBytesReceived;
  if (Visitor.FContentLength > 0 && Visitor.FBodyBytesReceived < Visitor.FContentLength)
    return "body incomplete (" + Grouped(got) + " of " +
           Grouped(Visitor.FBodyOffset + Visitor.FContentLength) + " bytes)";
  if (Visitor.FStatusCode < 0) return "response head damaged";
  if (SameTextAscii(Visitor.FTransferEncoding, "chunked")) return "chunked body damaged";
  const std::string coding = Trim(Visitor.FHeaders->Value("Content-Encoding"));
  if (!coding.empty() && !SameTextAscii(coding, "identity")) return coding + " body damaged";
  return "body incomplete (" + Grouped(got) + " bytes)";
}

void TBatchRun::GiveCookies(const std::string& Url) {
  if (given_cookies_.empty()) return;
  // The host as the visitor splits it, so the jar's list is the one it sends.
  const TBrowserAddress address = TVisitor::SplitUrl(Url);
  const bool https = address.Protocol == "https";
  for (bool secure : {false, true}) {
    if (secure && !https) break;
    // Once: a cookie the server has set since then stays as it set it.
    if (!given_to_.emplace(address.Host, secure).second) continue;
    std::vector<TGivenCookie> cookies;
    for (const TGivenCookie& c : given_cookies_)
      if (c.Secure == secure) cookies.push_back(c);
    StoreGivenCookies(*FWorker->FVisitor->FCookieJar, address.Host, https, cookies);
  }
}

bool TBatchRun::FollowsRedirect(const TVisitor& Visitor) const {
  return FOptions.FollowRedirects && IsRedirectStatus(Visitor.FStatusCode) &&
         !Trim(Visitor.FHeaders->Value("Location")).empty();
}

bool TBatchRun::FailsForStatus(const TVisitor& Visitor) const {
  const int32_t status = Visitor.FStatusCode;
  return FOptions.FailOnHttpError && status >= 0 && (status < 200 || status > 299);
}

std::string TBatchRun::NoResponseReason(const TVisitor& Visitor) const {
  if (Visitor.FTimedOut == TVisitor::TTimeOut::Connect)
    return "connection timed out after " + SecondsText(FOptions.ConnectTimeout);
  if (Visitor.FTimedOut == TVisitor::TTimeOut::Fetch)
    return "timed out after " + SecondsText(FOptions.MaxTime);
  if (!Visitor.FClient->TlsFailure().empty()) return "TLS: " + Visitor.FClient->TlsFailure();
  if (Visitor.FSocketError != 0) return ErrorWords(Visitor.FSocketError);
  return Visitor.FHasError ? "no connection" : "no response";
}

bool TBatchRun::WaitToRetry(double Seconds) {
  if (FRetryWait) {
    FRetryWait(Seconds);
    skipped_wait_ += Seconds;
    Pump();
    return FTag != 0;
  }
  using namespace std::chrono;
  const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(Seconds));
  // In slices, so that a stop ends the wait within one.
  for (;;) {
    Pump();
    if (FTag == 0) return false;
    const auto left = until - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(100)));
  }
}

void TBatchRun::EndRun() {
  view_.AddMemoLine(kHyphens);
  view_.AddMemoLine("] OK. ");
  view_.SetStatusText(CpText(" 完成"));
  BecomeIdle();
}

void TBatchRun::BecomeIdle() {
  FTag = 0;
  view_.SetButtonCaption("Rodod");
  view_.SetButtonEnabled(true);
}

void TBatchRun::Fail(const std::string& Message) {
  // A fetch may still be under way: the next click must find the worker idle.
  try {
    FWorker->WaitUntilIdle();
  } catch (...) {
  }
  if (FWorker->Idle()) {
    // What the fetch wrote goes with the run.
    FWorker->FVisitor->FBodySink = nullptr;
    sink_.reset();
  }
  DropProgress();
  if (in_run_) BecomeIdle();
  in_run_ = false;
  last_end_ = TEnd::Failed;
  view_.ShowError(Message);
}

std::string TBatchRun::ZeroPad(const std::string& Text, int Width) {
  std::string r = Text;
  while (static_cast<int>(r.size()) < Width) r.insert(r.begin(), '0');
  return r;
}

int32_t TBatchRun::ReadCount(const std::string& Text) { return StrToIntDef(Text, 0); }

std::vector<std::string> TBatchRun::BuildUrls(const std::string& Pattern, int32_t N, bool Padding) {
  std::vector<std::string> urls;
  for (int64_t i = 1; i <= N; ++i) urls.push_back(UrlAt(Pattern, N, Padding, static_cast<int32_t>(i)));
  return urls;
}

std::string TBatchRun::NumberText(int32_t N, bool Padding, int32_t Index, int32_t Width) {
  std::string number = IntToStr(Index);
  if (Padding) number = ZeroPad(number, Width > 0 ? Width : static_cast<int>(IntToStr(N).size()));
  return number;
}

std::string TBatchRun::UrlAt(const std::string& Pattern, int32_t N, bool Padding, int32_t Index,
                             int32_t Width) {
  static const std::string marker = "(*)";
  const std::string number = NumberText(N, Padding, Index, Width);
  std::string url;
  size_t from = 0;
  for (size_t at; (at = Pattern.find(marker, from)) != std::string::npos; from = at + marker.size()) {
    url.append(Pattern, from, at - from);
    url += number;
  }
  url.append(Pattern, from, std::string::npos);
  return url;
}

std::string TBatchRun::ProgressText(int32_t Current, int32_t Total, int64_t Received, int64_t ContentLength) {
  std::string head = "[" + IntToStr(Current) + "/" + IntToStr(Total) + "]";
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
  // Composed for every 4 KiB read: convert the fixed fragment once per code
  // page, not every time.
  thread_local std::string cached_code_page, downloaded;
  if (std::string cp = CodePage(); cp != cached_code_page) {
    downloaded = CpText(" 已下载: ");
    cached_code_page = cp;
  }
  return head + downloaded + IntToStr(Received / 1024) + "K" + tail;
}

std::string TBatchRun::ExtensionFor(const std::string& ContentType) const {
  std::optional<std::string> ext = TableExtension(ContentType);
  return ext && !ext->empty() ? *ext : ".jpg";
}

std::optional<std::string> TBatchRun::TableExtension(const std::string& ContentType) const {
  if (ContentType.empty()) return std::nullopt;
  if (long i = FExtensions.IndexOfName(ContentType); i >= 0)
    return FExtensions.ValueFromIndex(static_cast<size_t>(i));
  if (FOptions.Sniff)
    for (const TContentTypeRow& row : kSniffedContentTypes)
      if (SameTextAscii(ContentType, row.ContentType)) return std::string(row.Extension);
  return std::nullopt;
}

void TBatchRun::ShowProgress(TVisitor*, int64_t Received, int64_t ContentLength) {
  std::string text = ProgressText(FCurrent, FTotal, Received, ContentLength);
  // Only the newest text waits: the UI thread shows one per pump, however
  // many reads arrived in between.
  std::lock_guard<std::mutex> lock(progress_mu_);
  progress_ = std::move(text);
}

std::optional<std::string> TBatchRun::TakeProgress() {
  std::lock_guard<std::mutex> lock(progress_mu_);
  std::optional<std::string> text = std::move(progress_);
  progress_.reset();
  return text;
}

void TBatchRun::Pump() {
  view_.ProcessMessages();
  if (FTag == 1 && view_.StopAsked()) RequestStop();
  if (auto text = TakeProgress()) view_.SetStatusText(*text);
}

void TBatchRun::DropProgress() {
  // The fetch has ended: a text still waiting would overwrite what the run
  // shows next.
  std::lock_guard<std::mutex> lock(progress_mu_);
  progress_.reset();
}

}  // namespace pixreel
