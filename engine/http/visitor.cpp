#include "engine/http/visitor.h"

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "base/codepage.h"
#include "base/escapes.h"
#include "base/text.h"
#include "engine/http/idn_host.h"

namespace pixreel {

namespace {

const char* const kBusy = "[Info] 系统忙，请稍后重试。";

// Whether the URL's authority names a port: text after the host, past a
// ":" that starts it. Blanks before that ":" count as text ("[::1] :"
// names a port, which SplitUrl reads as empty and the fetch refuses).
bool GivesPort(const std::string& url) {
  std::string_view after = SplitAuthority(UrlAuthority(url)).AfterHost;
  if (after.starts_with(':')) after.remove_prefix(1);
  return !Trim(after).empty();
}

// A port as RFC 3986 section 3.2.3 has it, decimal digits only, and one a
// connection can use: 1 to 65535.
std::optional<int32_t> PortNumber(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int32_t port = 0;
  for (char c : text) {
    port = port * 10 + (c - '0');
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return port;
}

std::string Base64(const std::string& bytes) {
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

// Basic credentials of a URL's userinfo (RFC 7617): the user is what comes
// before the first ":", the password the rest; both may be percent-encoded.
std::string BasicAuthorization(std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  std::string user = PercentDecoded(userinfo.substr(0, colon));
  std::string password =
      colon == std::string_view::npos ? std::string() : PercentDecoded(userinfo.substr(colon + 1));
  return "Basic " + Base64(user + ":" + password);
}

// The origin a fetch of the URL connects to, and the log line that
// refuses the URL when it cannot be fetched as it stands (empty: none).
TOrigin TargetOf(const std::string& Url, const TBrowserAddress& a, std::string& Error) {
  TOrigin origin{a.Protocol, a.Host, 0};
  Error.clear();
  // The resolver and the Host line take a name in ASCII (RFC 5890).
  if (std::optional<std::string> ascii = HostToAscii(origin.Host))
    origin.Host = std::move(*ascii);
  else
    Error = "[ERROR] Invalid host name.";
  // https asks for a verified, encrypted peer: TLS on its port, 443 by
  // default. Every other protocol is plain HTTP.
  if (!GivesPort(Url)) {
    origin.Port = a.Protocol == "https" ? 443 : 80;
  } else if (auto port = PortNumber(a.Port)) {
    origin.Port = *port;
  } else {
    // Not to be guessed at: such a port would be fetched from 80, or from
    // its low 16 bits.
    Error = "[ERROR] Invalid port: " + a.Port;
  }
  return origin;
}

}  // namespace

TVisitor::TVisitor() {
  FClient = std::make_unique<TSocketClient>(nullptr);
  FProxy = TProxySettings{};
  FCookieJar = std::make_shared<TRoom>();
  FRawBody = std::make_unique<TByteBuffer>();
  FBody = std::make_unique<TByteBuffer>();
  FHeaders = std::make_unique<TStringList>(':');
  FClient->OnConnect = [this](TBaseSocket* s) { HandleConnect(s); };
  FClient->OnError = [this](TBaseSocket* s, int32_t& code) { HandleSocketError(s, code); };
  FHeaders->SetNameValueSeparator(':');
  ResetContentType();
  FUserAgent = "quelmar.visitor/1.0 (Win32; x86; )";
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

TOrigin TVisitor::OriginOf(const std::string& Url) {
  std::string error;
  return TargetOf(Url, SplitUrl(Url), error);
}

std::string TVisitor::CookiesFor(const std::string& Url) {
  const std::string host = OriginOf(Url).Host;
  if (host.empty()) return std::string();
  auto jar_lock = FCookieJar->Lock();
  TStringList* cookies = FCookieJar->HostCookies(host);
  return cookies ? CookieString(*cookies) : std::string();
}

void TVisitor::Prepare(const std::string& Url) {
  TBrowserAddress a = SplitUrl(Url);
  FUrl = Url;
  const TOrigin origin = TargetOf(Url, a, FUrlError);
  FHost = origin.Host;
  FSecure = origin.Scheme == "https";
  FPort = origin.Port;
  FRequestPath = a.Path + a.Query;
  FAuthorization = a.UserInfo.empty() ? std::string() : BasicAuthorization(a.UserInfo);
  const bool logging = Logging();
  if (logging) {
    Log("RemoteHost: " + FHost);
    Log("Port: " + IntToStr(FPort));
    Log("Path: " + FRequestPath);
  }
  FCookieText.clear();
  bool listed = false;
  {
    auto jar_lock = FCookieJar->Lock();
    if (TStringList* cookies = FCookieJar->HostCookies(FHost)) {
      FCookieText = CookieString(*cookies);
      listed = true;
    }
  }
  if (!logging) return;
  if (!listed) Log("Null: " + FClient->RemoteHost());
  Log("Cookie: " + FCookieText);
}

void TVisitor::ClearResults() {
  FHasError = false;
  FStatusCode = -1;
  FBodyOffset = 0;
  socket_error_ = 0;
  FResponse = TResponse{};
}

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

bool TVisitor::SendOverKept() {
  if (Logging()) Log("[Info] Reusing the connection to " + HostForm() + ":" + IntToStr(FPort) + ".");
  FBusy = true;
  reusing_ = true;
  gone_ = false;
  struct Done {
    TVisitor& v;
    ~Done() { v.FBusy = v.reusing_ = false; }
  } done{*this};
  // The connection keeps the bound it was given, unless that has changed.
  if (applied_timeout_ms_ != FReceiveTimeoutMs) ApplyReceiveTimeout();
  Exchange();
  if (!gone_) return true;
  gone_ = false;
  Disconnect();
  return false;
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
    return EndTransport(TTransportFailure::None);
  }
  if (!FUrlError.empty()) {
    Log(FUrlError);
    FHasError = true;
    return EndTransport(TTransportFailure::None);
  }
  using clock = std::chrono::steady_clock;
  FClient->SetDeadline(FMaxTimeMs > 0 ? std::optional(clock::now() + std::chrono::milliseconds(FMaxTimeMs))
                                      : std::nullopt);
  bool sent = false;
  if (kept_) {
    // A connection the server has closed meanwhile is replaced at once; one
    // that fails before the first byte of the answer, once it is used.
    if (FClient->OpenAndIdle()) {
      sent = SendOverKept();
      if (!sent) {
        ClearResults();
        Log("[Info] The kept connection was gone before the answer; sending again on a new one.");
      }
    } else {
      Log("[Info] The kept connection has been closed; opening a new one.");
      Disconnect();
    }
  }
  if (!sent) ConnectAndExchange();
  TTransportFailure cut = TTransportFailure::None;
  if (FClient->ConnectTimedOut()) {
    cut = TTransportFailure::ConnectTimedOut;
    FHasError = true;
    Log("[ERROR] Time-out: no connection within " + IntToStr(FConnectTimeoutMs) + " ms.");
  } else if (FClient->DeadlineReached()) {
    cut = TTransportFailure::FetchTimedOut;
    FHasError = true;
    Log("[ERROR] Time-out: the fetch did not end within " + IntToStr(FMaxTimeMs) + " ms.");
  }
  // A time-out is the body's end only when nothing else is to blame.
  if (cut != TTransportFailure::None &&
      (FResponse.Body == TBodyEnd::Complete || FResponse.Body == TBodyEnd::NoResponse))
    FResponse.Body = TBodyEnd::TimedOut;
  FClient->SetDeadline(std::nullopt);
  EndTransport(cut);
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
  FBusy = true;
  ApplyReceiveTimeout();
  try {
    if (!FSecure || !FProxy.Enabled || OpenTunnel()) Exchange();
  } catch (...) {
    FBusy = false;
    throw;
  }
  FBusy = false;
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
  if (socket_error_ == 0 && !FClosing) socket_error_ = SocketError;
  if (OnSocketError) OnSocketError(this, SocketError);
  // A close that fails once the response is read (a peer that has gone
  // answers the close notification with a reset, and shutdown then finds
  // no connection) loses nothing of it.
  if (FClosing) return;
  FHasError = true;
  FRawBody->Clear();
  FRawBytes = 0;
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
  FBodyBytesReceived = 0;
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
