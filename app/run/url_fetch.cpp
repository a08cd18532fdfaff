// One URL of the run: its tries (redirects, retries, resumes) on the
// worker it holds, and its end (the body kept or dropped).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>

#include "app/run/batch_run.h"
#include "app/run/output/body_sniffer.h"
#include "base/codepage.h"
#include "base/int_reader.h"
#include "base/root.h"
#include "base/shown_text.h"
#include "base/text.h"
#include "engine/http/extra_headers.h"
#include "engine/http/fetch_rules.h"

namespace pixreel {

namespace {

// 24286 as "24,286".
std::string Grouped(int64_t Value) {
  std::string digits = std::to_string(Value < 0 ? -Value : Value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return Value < 0 ? "-" + digits : digits;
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
    // A receive that waited its whole bound: the server said nothing.
    case EAGAIN:
      return "timed out (no response)";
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

bool TBatchRun::KnownBeforeFetch(TUrlJob& Job) {
  Job.Result.Number = Job.Number;
  Job.Result.Url = Job.Url;
  // Names are file-system bytes (UTF-8) whatever the code page of the URL;
  // bytes given percent-encoded are taken as they are.
  Job.Host = TVisitor::SplitUrl(Job.Url).Host;
  Job.Fields.Name = UrlName(CpToUtf8(Job.Url));
  Job.Fields.Host = CpToUtf8(Job.Host);
  // Known before the fetch: the file is there, or the archive holds the URL.
  std::optional<std::string> existing;
  if (archive_ && archive_->Contains(Job.Url))
    existing = archive_->SavedName(Job.Url);
  else if (FOptions.SkipExisting)
    existing = output_name_->Existing(folder_, Job.Fields, KnownExtensions());
  if (!existing) {
    if (FOptions.SkipExisting) Job.NameKey = output_name_->Key(Job.Fields);
    return false;
  }
  Job.Result.Outcome = TUrlOutcome::Skipped;
  if (!existing->empty()) Job.Result.File = *existing;
  return true;
}

void TBatchRun::StartTry(TUrlJob& Job) {
  TVisitorThread& worker = WorkerAt(Job.Worker);
  TVisitor& visitor = *worker.FVisitor;
  TFileSink& sink = *sinks_[static_cast<size_t>(Job.Worker)];
  // A short body goes on where it ended when the server offers ranges;
  // every other fetch starts its body afresh, also one that fails before
  // any body arrives.
  const bool resume =
      FOptions.ContinueAt && Job.Ranges && !Job.ResumeRefused && !sink.Failed() && sink.Size() > 0;
  if (!resume) sink.Discard();
  sink.SetPlace(output_name_->Folder(Job.Fields));
  Job.RetryFor.clear();
  visitor.FBodySink = &sink;
  visitor.FRangeFrom = resume ? sink.Size() : -1;
  visitor.FRangeTotal = resume ? Job.Total : -1;
  visitor.SetReferer(Job.Referer);
  // The user's credentials go to the origin of the URL they came with,
  // not to another one a redirect names.
  visitor.FExtraHeaders = TVisitor::OriginOf(Job.Hop) == TVisitor::OriginOf(Job.Url)
                              ? FOptions.Headers
                              : WithoutCredentials(FOptions.Headers);
  visitor.FProxy = ProxyFor(proxy_rules_, Job.Hop);
  GiveCookies(Job.Hop);
  ++host_open_[Job.Host];
  Job.State = TUrlJob::TState::Fetching;
  log_numbers_[static_cast<size_t>(Job.Worker)].store(Job.Number, std::memory_order_relaxed);
  worker.Get(Job.Hop);
}

std::string TBatchRun::GaveUp(const TUrlJob& Job, const std::string& Problem) const {
  return Job.Retries == 0 ? Problem : "gave up after " + IntToStr(Job.Retries + 1) + " tries: " + Problem;
}

double TBatchRun::RetryElapsed(const TUrlJob& Job) const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Job.Started).count() +
         Job.SkippedWait;
}

void TBatchRun::AfterTry(TUrlJob& Job) {
  TVisitor& visitor = *WorkerAt(Job.Worker).FVisitor;
  const TResponse& response = visitor.FResponse;
  TFileSink& sink = *sinks_[static_cast<size_t>(Job.Worker)];
  if (auto open = host_open_.find(Job.Host); open != host_open_.end() && --open->second <= 0)
    host_open_.erase(open);
  DropProgress(Job.Worker);
  // Past --max-filesize, or past the bound of inflation: another try would
  // come to the same.
  if (sink.TooLarge() || response.Body == TBodyEnd::InflatedTooFar) {
    Job.Failure = sink.TooLarge() ? "file too large" : "compressed body inflates too far";
    return EndJob(Job);
  }
  // A body the disk would not take is a failed save: fetching it again
  // would not mend that.
  if (sink.Failed()) return EndJob(Job);
  const int32_t status = response.StatusCode;
  const bool timed_out = visitor.FTimedOut != TVisitor::TTimeOut::None;
  if (FollowsRedirect(visitor) && !timed_out) {
    if (static_cast<int32_t>(Job.Hops.size()) - 1 >= FOptions.MaxRedirects) {
      Job.Failure = "too many redirects";
      return EndJob(Job);
    }
    std::string next = ResolveReference(Job.Hop, response.Location);
    // Any other scheme would be fetched as plain HTTP (ftp, gopher), or
    // from no host at all (file).
    if (!HasHttpScheme(next)) {
      Job.Failure = "redirect to an unsupported scheme";
      return EndJob(Job);
    }
    // A reference whose path starts with "//" resolves to one without an
    // authority ("http:/.//x"): there is no host to ask.
    if (!HasHost(next)) {
      Job.Failure = "redirect to a URL without a host";
      return EndJob(Job);
    }
    // The same URL again is a loop only when its request would be the same
    // as before: a server that sets a cookie and sends the client back (a
    // session) answers the next request otherwise.
    Job.Hops.back().Cookies = std::hash<std::string>{}(visitor.FCookieText);
    const uint64_t next_key = HopKey(next);
    std::optional<size_t> cookies_now;
    for (const TUrlJob::THop& hop : Job.Hops) {
      if (hop.Url != next_key) continue;
      if (!cookies_now) cookies_now = std::hash<std::string>{}(visitor.CookiesFor(next));
      if (hop.Cookies == *cookies_now) {
        Job.Failure = "redirect loop";
        return EndJob(Job);
      }
    }
    Job.Hops.push_back({next_key});
    Memo(Job, " Redirect: " + next);
    if (FOptions.AutoReferer) Job.Referer = RefererFor(Job.Hop, next);
    Job.Hop = std::move(next);
    Job.Host = TVisitor::SplitUrl(Job.Hop).Host;
    Job.Ranges = false;
    Job.LastEnd = -1;
    if (Halted()) return EndJob(Job);
    Job.State = TUrlJob::TState::Ready;
    return;
  }
  // A part that does not continue the bytes held (another start, another
  // total, no Content-Range) is never joined. The URL starts again from
  // its first byte, without a range from then on, while a try is left:
  // under --retry one of its tries, without it the one fetch from the
  // start after which a short body fails (below), so the loop ends.
  if (response.Body == TBodyEnd::RangeRefused) {
    Job.ResumeRefused = true;
    const bool try_left =
        !FOptions.Retries || (Job.Retries < *FOptions.Retries &&
                              (FOptions.RetryMaxTime <= 0 || RetryElapsed(Job) < FOptions.RetryMaxTime));
    if (!try_left || Halted()) {
      Job.Failure = GaveUp(Job, "cannot resume");
      return EndJob(Job);
    }
    if (FOptions.Retries) ++Job.Retries;
    Memo(Job, " Retry...");
    Job.State = TUrlJob::TState::Ready;
    return;
  }
  // A range counts the bytes as sent, the file holds them decoded: only a
  // body without a content coding can be continued where the file ends.
  // Only a 200 or a joined part leaves the start of the body in the sink:
  // after any other answer (an error page) it holds nothing to continue.
  // A try without a status line leaves it as it was: the sink then holds
  // the body's start still, or nothing.
  if (response.Coded || (status >= 0 && status != 200 && status != 206))
    Job.Ranges = false;
  else if (response.RangesOffered)
    Job.Ranges = true;
  // An answer from byte 0 tells the whole length that later parts must name.
  if (status >= 0 && response.BodyOffset == 0)
    Job.Total = status == 206 ? response.RangeTotal : response.ContentLength;
  if (visitor.FRangeFrom >= 0 && status == 416) {
    const int64_t total = response.RangeTotal;
    Job.Complete = total < 0 || total == sink.Size();
    if (!Job.Complete) Job.Failure = "HTTP 416";
    return EndJob(Job);
  }
  // Bytes as received, not as decoded (TBodyEnd::Short): a coded body may
  // inflate to less than its announced length and must not be fetched for
  // ever.
  const int64_t got = response.BodyBytes;
  // A body refused for its status is not short: it was never read.
  const bool short_body = response.Body == TBodyEnd::Short && !FailsForStatus(visitor);
  if (!FOptions.Retries) {
    if (timed_out || !short_body || Halted()) return EndJob(Job);
    // Fetched from the start once a part did not fit: short again, it is
    // not fetched for ever.
    if (Job.ResumeRefused) {
      Job.Failure = "cannot resume";
      return EndJob(Job);
    }
    Memo(Job, " Retry...");
    Job.State = TUrlJob::TState::Ready;
    return;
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
  if (problem.empty() || Halted()) return EndJob(Job);
  const int64_t end_at = response.BodyOffset + got;
  // The same end twice: the server will not send more.
  if (short_body && end_at == Job.LastEnd) {
    Job.Failure = GaveUp(Job, problem);
    return EndJob(Job);
  }
  Job.LastEnd = short_body ? end_at : -1;
  double wait = std::min(60.0, std::ldexp(1.0, std::min(Job.Retries, 6)));
  if (auto after = response.RetryDelay(std::time(nullptr))) wait = std::min(600.0, *after);
  bool out_of_time = false;
  if (FOptions.RetryMaxTime > 0) {
    const double elapsed = RetryElapsed(Job);
    out_of_time = elapsed >= FOptions.RetryMaxTime;
    wait = std::min(wait, FOptions.RetryMaxTime - elapsed);
  }
  if (Job.Retries >= *FOptions.Retries || out_of_time) {
    // A status page is what the server answered: --fail decides on it.
    if (no_response || short_body) Job.Failure = GaveUp(Job, problem);
    return EndJob(Job);
  }
  ++Job.Retries;
  Memo(Job, " Retry...");
  Job.RetryFor = problem;
  if (FRetryWait) {
    FRetryWait(wait);
    Job.SkippedWait += wait;
    Pump();
    if (Halted()) return EndJob(Job);
    Job.State = TUrlJob::TState::Ready;
    return;
  }
  using namespace std::chrono;
  Job.RetryAt = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(wait));
  Job.State = TUrlJob::TState::RetryWait;
}

void TBatchRun::EndJob(TUrlJob& Job) {
  const auto worker_index = static_cast<size_t>(Job.Worker);
  TVisitor& visitor = *WorkerAt(Job.Worker).FVisitor;
  const TResponse& response = visitor.FResponse;
  TFileSink& sink = *sinks_[worker_index];
  TUrlResult& result = Job.Result;
  Job.State = TUrlJob::TState::Ended;
  // The worker goes to the next URL once this one is done with it.
  struct FreeTheWorker {
    TBatchRun& Run;
    size_t Index;
    ~FreeTheWorker() { Run.holder_[Index] = nullptr; }
  } free_the_worker{*this, worker_index};
  visitor.FBodySink = nullptr;
  visitor.FRangeFrom = -1;
  visitor.FRangeTotal = -1;
  const int32_t status = response.StatusCode;
  if (Job.Failure.empty() && !Job.Complete && !sink.Failed()) {
    // A fetch cut short, one that got no response or a head past its
    // bounds, or one whose connection failed (a reset in the middle of the
    // body, which the exchange drops but a sink still holds) leaves nothing
    // to keep, also not the parts of earlier tries. A clean close is no
    // failure: a body without a length ends so.
    if (visitor.FTimedOut != TVisitor::TTimeOut::None || response.Body == TBodyEnd::HeadTooLarge ||
        (status < 0 && response.BodyBytes == 0) || visitor.FSocketError != 0)
      Job.Failure = GaveUp(Job, NoResponseReason(visitor));
  }
  // The server's bytes: shown escaped, kept as they came for the lookup.
  Memo(Job, "ContentType: " + ShownText(response.ContentType));
  result.FinalUrl = Job.Hop;
  result.Status = response.StatusLine;
  result.ContentType = response.ContentType;
  auto no_file = [&](const std::string& Line, std::optional<std::string> Reason) {
    sink.Discard();
    Memo(Job, Line);
    if (Reason) FailedLine(Job, *Reason);
    // A stop that cut the URL short is no failure of it.
    result.Outcome = FTag == 0 && !Reason ? TUrlOutcome::Stopped : TUrlOutcome::Failed;
    result.Reason = Reason ? std::move(Reason) : std::optional<std::string>("stopped");
  };
  // Ended while waiting for another try (a stop): the answer that made it
  // wait is not one to keep.
  if (!Job.RetryFor.empty())
    return no_file("] Size=0", FTag == 0 ? std::nullopt : std::optional<std::string>(Job.RetryFor));
  if (Job.Failure.empty() && !Job.Complete && FailsForStatus(visitor))
    return no_file("] HTTP " + IntToStr(status), GaveUp(Job, "HTTP " + IntToStr(status)));
  if (!Job.Failure.empty()) return no_file("] Size=0", Job.Failure);
  // An empty body is a failure of the URL as any other, but for a stop.
  if (!sink.Failed() && sink.Size() == 0)
    return no_file("] Size=0", FTag == 0 ? std::nullopt : std::optional<std::string>("empty body"));
  // A body the exchange did not end cleanly: kept as the plain run keeps
  // it, but the URL has failed; -f keeps nothing of it.
  std::optional<std::string> damaged;
  if (!Job.Complete && visitor.FHasError && !sink.Failed()) {
    damaged = DamageReason(visitor);
    if (FOptions.FailOnHttpError) return no_file("] Size=0", damaged);
  }
  std::string extension;
  if (auto known = TableExtension(response.ContentType); known && !known->empty()) {
    extension = *known;
  } else {
    if (FOptions.Sniff) extension = SniffExtension(sink.FirstBytes());
    if (extension.empty()) extension = ExtensionFor(response.ContentType);
  }
  Job.Fields.Extension = extension;
  Job.Fields.Stamp = TimeStamp();
  std::string render_error;
  const std::optional<std::string> name = output_name_->Render(Job.Fields, render_error);
  if (!name) return no_file("] Size=0", CpText(render_error));
  const int64_t bytes = sink.Size();
  // On the run's thread, one URL at a time: two workers never take the
  // same name.
  TSaveResult saved = sink.Keep(*name);
  if (!saved.Ok) {
    // The URL failed for the save; the run ends with the same error.
    Job.SaveFailed = true;
    Job.Error = std::move(saved.Error);
    result.Outcome = TUrlOutcome::Failed;
    result.Reason = Job.Error;
    return;
  }
  result.Bytes = bytes;
  result.File = saved.Name;
  result.Outcome = TUrlOutcome::Saved;
  // At once: a run ended in any way keeps what it saved. A damaged body is
  // not recorded, so that a rerun fetches it again. A line that cannot be
  // written ends the run; the file stays saved.
  if (archive_ && !damaged && !archive_->Append(Job.Url, saved.Name, Job.Error)) {
    Job.SaveFailed = true;
    return;
  }
  Memo(Job, "] Done.");
  if (damaged) {
    FailedLine(Job, *damaged);
    result.Outcome = TUrlOutcome::Failed;
    result.Reason = damaged;
  }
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
    for (std::string_view ext : kSniffedExtensions) add(std::string(ext));
  }
  return exts;
}

std::string TBatchRun::DamageReason(const TVisitor& Visitor) {
  const TResponse& r = Visitor.FResponse;
  const int64_t got = r.BodyOffset + r.BodyBytes;
  if (r.Body == TBodyEnd::Short)
    return "body incomplete (" + Grouped(got) + " of " + Grouped(r.BodyOffset + r.ContentLength) + " bytes)";
  if (r.StatusCode < 0) return "response head damaged";
  if (r.Chunked) return "chunked body damaged";
  if (r.Coded) return r.ContentEncoding + " body damaged";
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
  return FOptions.FollowRedirects && IsRedirectStatus(Visitor.FResponse.StatusCode) &&
         !Visitor.FResponse.Location.empty();
}

bool TBatchRun::FailsForStatus(const TVisitor& Visitor) const {
  const int32_t status = Visitor.FResponse.StatusCode;
  // --until-missing: an error page is a miss, not a file, or a server
  // whose missing pages have a body would never end the series.
  const bool refuses = FOptions.FailOnHttpError || FOptions.UntilMissing > 0;
  return refuses && status >= 0 && (status < 200 || status > 299);
}

std::string TBatchRun::NoResponseReason(const TVisitor& Visitor) const {
  if (Visitor.FTimedOut == TVisitor::TTimeOut::Connect)
    return "connection timed out after " + SecondsText(FOptions.ConnectTimeout);
  if (Visitor.FTimedOut == TVisitor::TTimeOut::Fetch)
    return "timed out after " + SecondsText(FOptions.MaxTime);
  if (Visitor.FResponse.Body == TBodyEnd::HeadTooLarge) return "response head too large";
  if (!Visitor.FClient->TlsFailure().empty()) return "TLS: " + Visitor.FClient->TlsFailure();
  if (Visitor.FSocketError != 0) return ErrorWords(Visitor.FSocketError);
  return Visitor.FHasError ? "no connection" : "no response";
}

}  // namespace pixreel
