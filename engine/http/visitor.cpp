#include "engine/http/visitor.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <optional>

#include "base/codepage.h"
#include "base/int_reader.h"
#include "base/text.h"

namespace pixreel {

namespace {

const char* const kBusy = "[Info] 系统忙，请稍后重试。";

// Bytes that would break the request line or smuggle header lines in.
bool HasControlOrBlank(const std::string& s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c == 0x7F) return true;
  }
  return false;
}

// Whether the URL's authority names a port (a ":" followed by text).
bool GivesPort(const std::string& url) {
  std::string_view rest = url;
  rest = rest.substr(0, rest.find('?'));
  if (size_t p = rest.find("://"); p != std::string_view::npos) rest = rest.substr(p + 3);
  rest = rest.substr(0, rest.find('/'));
  size_t colon = rest.find(':');
  return colon != std::string_view::npos && !Trim(rest.substr(colon + 1)).empty();
}

}  // namespace

TVisitor::TVisitor() {
  FClient = std::make_unique<TSocketClient>(nullptr);
  FProxy = TProxySettings{};
  FCookieJar = std::make_unique<TRoom>();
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
  FCookieJar->Clear();
  FClient->OnConnect = nullptr;
  FClient->Deactivate();
  FBody.reset();
  FRawBody.reset();
  FHeaders.reset();
  FCookieJar.reset();
  FClient.reset();
}

void TVisitor::Prepare(const std::string& Url) {
  TBrowserAddress a = SplitUrl(Url);
  FUrl = Url;
  FHost = a.Host;
  // https asks for a verified, encrypted peer: TLS on its port, 443 by
  // default. Every other protocol is plain HTTP.
  FSecure = a.Protocol == "https";
  FPort = FSecure && !GivesPort(Url) ? 443 : StrToIntDef(a.Port, FSecure ? 443 : 80);
  FRequestPath = a.Path + a.Query;
  Log("RemoteHost: " + FHost);
  Log("Port: " + IntToStr(FPort));
  Log("Path: " + FRequestPath);
  FCookieText.clear();
  if (TStringList* cookies = FCookieJar->HostCookies(FHost))
    FCookieText = CookieString(*cookies);
  else
    Log("Null: " + FClient->RemoteHost());
  Log("Cookie: " + FCookieText);
}

void TVisitor::Connect() {
  if (FBusy) {
    Log(CpText(kBusy));
    return;
  }
  FHasError = false;
  FStatusCode = -1;
  FBodyOffset = 0;
  FSocketError = 0;
  FTimedOut = TTimeOut::None;
  FClient->Deactivate();
  // A host holding blanks or control bytes would put them into the Host
  // line; refuse it before any connection is made.
  if (HasControlOrBlank(FHost)) {
    Log(std::string("[ERROR] Invalid host name."));
    FHasError = true;
    return;
  }
  if (FSecure && FProxy.Enabled) {
    // No CONNECT tunnel: sending the request to the proxy in the clear
    // would give up what https asks for.
    Log(std::string("[ERROR] HTTPS through a proxy is not supported."));
    FHasError = true;
    return;
  }
  FClient->SetTlsServerName(FSecure ? FHost : std::string());
  if (FProxy.Enabled) {
    FClient->SetRemoteHost(FProxy.Host);
    FClient->SetRemotePort(IntToStr(FProxy.Port));
    Log(CpText("[Info] 正在连接到代理服务器： ") + FProxy.Host + ":" + IntToStr(FProxy.Port));
  } else {
    FClient->SetRemoteHost(FHost);
    FClient->SetRemotePort(IntToStr(FPort));
    Log(CpText("[Info] 正在连接到服务器： ") + FHost + ":" + IntToStr(FPort));
  }
  using clock = std::chrono::steady_clock;
  FClient->SetDeadline(FMaxTimeMs > 0 ? std::optional(clock::now() + std::chrono::milliseconds(FMaxTimeMs))
                                      : std::nullopt);
  FClient->SetConnectTimeoutMs(FConnectTimeoutMs);
  FClient->Activate();
  if (FClient->ConnectTimedOut()) {
    FTimedOut = TTimeOut::Connect;
    FHasError = true;
    Log("[ERROR] Time-out: no connection within " + IntToStr(FConnectTimeoutMs) + " ms.");
  } else if (FClient->DeadlineReached()) {
    FTimedOut = TTimeOut::Fetch;
    FHasError = true;
    Log("[ERROR] Time-out: the fetch did not end within " + IntToStr(FMaxTimeMs) + " ms.");
  }
  FClient->SetDeadline(std::nullopt);
}

void TVisitor::HandleConnect(TBaseSocket*) {
  Log(CpText("[Info] 连接成功."));
  FBusy = true;
  // 25 seconds: long enough that a line arriving in pieces is read whole.
  timeval tv{FReceiveTimeoutMs / 1000, suseconds_t{FReceiveTimeoutMs % 1000} * 1000};
  (void)::setsockopt(FClient->FSocketHandle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  try {
    Exchange();
  } catch (...) {
    FBusy = false;
    throw;
  }
  FBusy = false;
}

void TVisitor::HandleSocketError(TBaseSocket*, int32_t& SocketError) {
  if (!FClient->TlsFailure().empty() && !FClient->Connected())
    Log("[ERROR] TLS: " + FClient->TlsFailure() + ", host " + FHost + ".");
  Log("[ERROR] CODE:" + IntToStr(SocketError));
  if (FSocketError == 0 && !FClosing) FSocketError = SocketError;
  if (OnSocketError) OnSocketError(this, SocketError);
  // A close that fails once the response is read (a peer that has gone
  // answers the close notification with a reset, and shutdown then finds
  // no connection) loses nothing of it.
  if (FClosing) return;
  FHasError = true;
  FRawBody->Clear();
  FSinkRawBytes = 0;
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
  FClient->Deactivate();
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
