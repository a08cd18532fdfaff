// The visitor: its creation, its entry points, the connection of a fetch
// and its outcome, the socket's events and the hooks.
#include "engine/http/visitor.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include "base/codepage.h"
#include "base/scoped_flag.h"
#include "base/text.h"

namespace pixreel {

namespace {

const char* const kBusy = "[Info] 系统忙，请稍后重试。";

}  // namespace

TVisitor::TVisitor() {
  FClient = MakeClient();
  FProxy = TProxySettings{};
  FCookieJar = std::make_shared<TRoom>();
  FRawBody = std::make_unique<TByteBuffer>();
  FBody = std::make_unique<TByteBuffer>();
  FHeaders = std::make_unique<TStringList>(':');
  FHeaders->SetNameValueSeparator(':');
  ResetContentType();
  FUserAgent = "quelmar.visitor/1.0 (Win32; x86; )";
}

std::unique_ptr<TSocketClient> TVisitor::MakeClient() {
  auto client = std::make_unique<TSocketClient>(nullptr);
  client->OnConnect = [this](TBaseSocket* s) { HandleConnect(s); };
  client->OnError = [this](TBaseSocket* s, int32_t& code) { HandleSocketError(s, code); };
  return client;
}

TVisitor::~TVisitor() {
  FHeaders->Clear();
  FRawBody->Clear();
  FClient->OnConnect = nullptr;
  FClient->Deactivate();
  FBody.reset();
  FRawBody.reset();
  FHeaders.reset();
  FCookieJar.reset();
  FClient.reset();
}

void TVisitor::ClearResults() {
  FHasError = false;
  FStatusCode = -1;
  FBodyOffset = 0;
  socket_error_ = 0;
  h2_deadline_reached_ = false;
  FResponse = TResponse{};
}

void TVisitor::Connect() {
  if (FBusy) {
    Log(CpText(kBusy));
    return;
  }
  ClearResults();
  // A kept connection serves the next fetch of its own key only.
  if (!FKeepAlive || !kept_ || !(*kept_ == KeyOfFetch())) {
    kept_.reset();
    FClient->Deactivate();
  }
  // A host holding blanks or control bytes would put them into the Host
  // line, or break the request line; refuse it before any connection is
  // made.
  if (HoldsControlOrBlank(FHost)) {
    Log(std::string("[ERROR] Invalid host name."));
    FHasError = true;
    // The socket is not asked: what it holds is an earlier fetch's.
    FResponse.Transport = TTransportFailure::NoConnection;
    return;
  }
  if (!url_error_.empty()) {
    Log(url_error_);
    FHasError = true;
    FResponse.Transport = TTransportFailure::NoConnection;
    return;
  }
  using clock = std::chrono::steady_clock;
  FClient->SetDeadline(FMaxTimeMs > 0 ? std::optional(clock::now() + std::chrono::milliseconds(FMaxTimeMs))
                                      : std::nullopt);
  if (!kept_ || !ExchangeOverKept()) {
    if (!FHttp2 || !FSecure || FProxy.Enabled || FMethod == rmPost || !FetchOverH2()) ConnectAndExchange();
  }
  const TTransportFailure cut = CutByTimeOut();
  FClient->SetDeadline(std::nullopt);
  EndTransport(cut);
}

TTransportFailure TVisitor::CutByTimeOut() {
  TTransportFailure cut = TTransportFailure::None;
  if (FClient->ConnectTimedOut()) {
    cut = TTransportFailure::ConnectTimedOut;
    FHasError = true;
    Log("[ERROR] Time-out: no connection within " + IntToStr(FConnectTimeoutMs) + " ms.");
  } else if (FClient->DeadlineReached() || h2_deadline_reached_) {
    cut = TTransportFailure::FetchTimedOut;
    FHasError = true;
    Log("[ERROR] Time-out: the fetch did not end within " + IntToStr(FMaxTimeMs) + " ms.");
  }
  // A time-out is the body's end only when nothing else is to blame.
  if (cut != TTransportFailure::None &&
      (FResponse.Body == TBodyEnd::Complete || FResponse.Body == TBodyEnd::NoResponse))
    FResponse.Body = TBodyEnd::TimedOut;
  return cut;
}

void TVisitor::EndTransport(TTransportFailure Cut) {
  using F = TTransportFailure;
  FResponse.SocketError = socket_error_;
  FResponse.TlsFailure = FClient->TlsFailure();
  F& failure = FResponse.Transport;
  if (Cut != F::None)
    failure = Cut;
  else if (!FResponse.TlsFailure.empty())
    failure = F::Tls;
  else if (socket_error_ == ECONNREFUSED)
    failure = F::Refused;
  else if (socket_error_ == ECONNRESET)
    failure = F::Reset;
  else if (socket_error_ != 0)
    failure = F::Socket;
  else if (FHasError && !FResponse.HasStatus() && FResponse.BodyBytes == 0 &&
           FResponse.Body != TBodyEnd::HeadTooLarge)
    failure = F::NoConnection;
  else
    failure = F::None;
}

void TVisitor::ConnectAndExchange() {
  // Through a proxy the connection starts plain: TLS with the host comes
  // inside the CONNECT tunnel.
  FClient->SetTlsServerName(FSecure && !FProxy.Enabled ? FHost : std::string());
  FClient->FTlsSessions = FTlsSessions;
  FClient->FTlsTrust = FTlsTrust;
  if (FProxy.Enabled) {
    FClient->SetRemoteHost(FProxy.Host);
    FClient->SetRemotePort(IntToStr(FProxy.Port));
    if (Logging()) Log(CpText("[Info] 正在连接到代理服务器： ") + FProxy.Host + ":" + IntToStr(FProxy.Port));
  } else {
    FClient->SetRemoteHost(FHost);
    FClient->SetRemotePort(IntToStr(FPort));
    if (Logging()) Log(CpText("[Info] 正在连接到服务器： ") + HostForm() + ":" + IntToStr(FPort));
  }
  FClient->SetConnectTimeoutMs(FConnectTimeoutMs);
  FClient->Activate();
}

void TVisitor::HandleConnect(TBaseSocket*) {
  if (Logging()) Log(CpText("[Info] 连接成功."));
  if (FClient->FOfferH2) {
    h2_offer_answered_ = true;
    // The stream goes on the connection once it is the pool's.
    if (FClient->Alpn() == "h2") {
      h2_agreed_ = true;
      return;
    }
  }
  const TScopedFlag busy(FBusy);
  ApplyReceiveTimeout();
  if (!FSecure || !FProxy.Enabled || OpenTunnel()) Exchange();
}

void TVisitor::ApplyReceiveTimeout() {
  // 25 seconds: long enough that a line arriving in pieces is read whole.
  FClient->SetReceiveTimeoutMs(FReceiveTimeoutMs);
  applied_timeout_ms_ = FReceiveTimeoutMs;
}

void TVisitor::HandleSocketError(TBaseSocket*, int32_t& SocketError) {
  if (!FClient->TlsFailure().empty() && !FClient->Connected())
    Log("[ERROR] TLS: " + FClient->TlsFailure() + ", host " + FHost + ".");
  if (SocketError == kHostNotFound)
    Log("[ERROR] Host not found: " + FClient->RemoteHost());
  else
    Log("[ERROR] CODE:" + IntToStr(SocketError));
  if (socket_error_ == 0 && !closing_) socket_error_ = SocketError;
  if (OnSocketError) OnSocketError(this, SocketError);
  // A close that fails once the response is read (a peer that has gone
  // answers the close notification with a reset, and shutdown then finds
  // no connection) loses nothing of it.
  if (closing_) return;
  FHasError = true;
  FRawBody->Clear();
  raw_dropped_ = true;
}

std::string TVisitor::Get(const std::string& Url) {
  const bool refused = FBusy;  // Fetch logs the refusal
  Fetch(Url);
  return refused ? std::string() : BodyText();
}

std::string TVisitor::Post(const std::string& Url, const std::string& Data) {
  const bool refused = FBusy;
  FetchPost(Url, Data);
  return refused ? std::string() : BodyText();
}

void TVisitor::Fetch(const std::string& Url) {
  FHasError = false;
  if (FBusy) {
    Log(CpText(kBusy));
    return;
  }
  Prepare(Url);
  FMethod = rmGet;
  Connect();
}

void TVisitor::FetchPost(const std::string& Url, const std::string& Data) {
  FHasError = false;
  if (FBusy) {
    Log(CpText(kBusy));
    return;
  }
  SetReferer(FUrl);
  Prepare(Url);
  FPostData = Data;
  EncodeForm();
  FMethod = rmPost;
  Connect();
}

void TVisitor::Reset() {
  if (!FKeepAlive || !kept_) {
    kept_.reset();
    FClient->Deactivate();
  }
  ResetContentType();
  FMethod = rmGet;
  FStatusLine.clear();
  FStatusCode = -1;
  FBodyOffset = 0;
  FPostData.clear();
  FFormData.clear();
  FRawBody->Clear();
  FBody->Clear();
  FHeaders->Clear();
  FContentLength = -1;
  FContentType.clear();
  FResponse = TResponse{};
}

void TVisitor::DoRequestSent() {
  if (OnRequestSent) OnRequestSent(this);
}

void TVisitor::DoProgress(int64_t Received) {
  if (!OnProgress) return;
  try {
    OnProgress(this, Received, FContentLength);
  } catch (...) {
    // A display that fails must not cost the fetch.
  }
}

void TVisitor::DoHeaders(bool& AcceptBody) {
  if (OnHeaders) OnHeaders(this, AcceptBody);
}

void TVisitor::LogFailure(const char* Phrase) { Log("[ " + FormatNow("yyyy-MM-dd HH:nn:ss") + Phrase); }

}  // namespace pixreel
