// A connection kept open from fetch to fetch: what it goes to, the sending
// over it, whether it may stay open, and the reading out of a body not read.
#include "engine/http/visitor.h"

#include <algorithm>

#include "base/scoped_flag.h"
#include "base/text.h"
#include "engine/http/chunked_end.h"
#include "engine/http/status_codes.h"

namespace pixreel {

namespace {

// A body not read is read out and dropped, for the connection to stay
// open, up to this size (a redirect's few lines); a larger one costs the
// connection instead.
constexpr int64_t kMaxDrained = int64_t{64} * 1024;
// How long a body read out may keep the next request waiting for its
// next bytes before the connection is given up instead.
constexpr int32_t kDrainWaitMs = 2000;

}  // namespace

TVisitor::TConnectionKey TVisitor::KeyOfFetch() const {
  return {FSecure ? "https" : "http", FHost, FPort, FProxy, FSecure ? FTlsTrust.Key() : std::string()};
}

void TVisitor::Disconnect() {
  kept_.reset();
  // A kept connection the peer has reset fails its close: nothing of a
  // fetch is lost by that, so it is not reported.
  TSocketErrorEvent on_error = std::move(FClient->OnError);
  FClient->OnError = nullptr;
  FClient->Deactivate();
  FClient->OnError = std::move(on_error);
}

bool TVisitor::ExchangeOverKept() {
  // A connection the server has closed meanwhile is replaced at once; one
  // that fails before the first byte of the answer, once it is used.
  if (!FClient->OpenAndIdle()) {
    Log("[Info] The kept connection has been closed; opening a new one.");
    Disconnect();
    return false;
  }
  if (SendOverKept()) return true;
  ClearResults();
  Log("[Info] The kept connection was gone before the answer; sending again on a new one.");
  return false;
}

bool TVisitor::SendOverKept() {
  if (Logging()) Log("[Info] Reusing the connection to " + HostForm() + ":" + IntToStr(FPort) + ".");
  const TScopedFlag busy(FBusy);
  const TScopedFlag reusing(reusing_);
  gone_ = false;
  // The connection keeps the bound it was given, unless that has changed.
  if (applied_timeout_ms_ != FReceiveTimeoutMs) ApplyReceiveTimeout();
  Exchange();
  if (!gone_) return true;
  gone_ = false;
  Disconnect();
  return false;
}

bool TVisitor::MayKeep(const TBodyFacts& Facts) const {
  if (!FKeepAlive || FHasError || socket_error_ != 0 || !FResponse.Persistent || !body_ended_) return false;
  // An interim answer (1xx) is not the request's.
  if (FStatusCode < 200 || FClient->DeadlineReached() || !FClient->Connected()) return false;
  // Every byte of the body announced came, or none was due.
  return !(Facts.Read && !Facts.NoBody && FContentLength > 0 && FResponse.BodyBytes < FContentLength);
}

bool TVisitor::DrainBody() {
  if (!FResponse.Persistent || FStatusCode < 200) return false;
  if (HasNoBody(FMethod, FStatusCode)) return true;
  if (!FResponse.Chunked && (FContentLength < 0 || FContentLength > kMaxDrained)) return false;
  // The response has been read: a failure here costs the connection only.
  const TScopedFlag closing(closing_);
  TChunkedEnd chunk_end;
  int64_t left = FResponse.Chunked ? kMaxDrained : FContentLength;
  uint8_t buffer[4096];
  while (FResponse.Chunked ? !chunk_end.Ended() : left > 0) {
    if (left <= 0 || chunk_end.Failed() || !FClient->WaitReadable(kDrainWaitMs)) return false;
    const int32_t n =
        FClient->Receive(buffer, static_cast<int32_t>(std::min<int64_t>(left, sizeof buffer)), 0);
    if (n < 1) return false;
    left -= n;
    if (FResponse.Chunked && chunk_end.Take(buffer, static_cast<size_t>(n)) < static_cast<size_t>(n))
      return false;
  }
  return true;
}

}  // namespace pixreel
