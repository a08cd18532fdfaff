// The request head of a visitor, its target and its POST data, and their
// sending.
#include "engine/http/visitor.h"

#include <algorithm>

#include "base/codepage.h"
#include "base/escapes.h"
#include "base/text.h"
#include "engine/http/extra_headers.h"
#include "engine/http/wire.h"

namespace pixreel {

namespace {

// Bytes below 0x21 and DEL are not allowed in a request target
// (RFC 9112 section 3.2); percent-encode them instead of sending them raw.
std::string EscapeTarget(const std::string& target) { return HexEscaped(target, "%", IsControlOrBlank); }

// The absolute URL a proxy gets as its request target: as given, but
// without the fragment, which is the client's own (RFC 3986 section 3.5),
// without the userinfo, which goes as Authorization (RFC 9112 section
// 3.2.2), and with a host name past ASCII as its A-label, ascii_host.
// The host replaced is what follows the userinfo up to the first ":",
// brackets and blanks included: a bracketed name past ASCII goes as its
// bare A-label, as the Host line has it.
std::string ProxyTarget(const std::string& url, const std::string& ascii_host) {
  std::string target = Trim(url);
  if (size_t h = target.find('#'); h != std::string::npos) target = Trim(target.substr(0, h));
  const TAuthority authority = SplitAuthority(UrlAuthority(target));
  const std::string host(authority.HostAndPort.substr(0, authority.HostAndPort.find(':')));
  // From the userinfo, when there is one, to the host's end.
  const size_t begin = static_cast<size_t>(authority.HostAndPort.data() - target.data()) -
                       (authority.UserInfo ? authority.UserInfo->size() + 1 : 0);
  const size_t end = static_cast<size_t>(authority.HostAndPort.data() - target.data()) + host.size();
  const bool past_ascii =
      std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  target.replace(begin, end - begin, past_ascii ? ascii_host : host);
  return target;
}

// The request head as the log shows it: the credentials masked.
std::string MaskedHead(std::string head, const std::string& authorization) {
  if (authorization.empty()) return head;
  const std::string line = "\r\nAuthorization: " + authorization + "\r\n";
  if (size_t at = head.find(line); at != std::string::npos)
    head.replace(at, line.size(), "\r\nAuthorization: Basic ***\r\n");
  return head;
}

}  // namespace

std::string TVisitor::BuildRequest() {
  const char* method = FMethod == rmPost ? "POST" : FMethod == rmHead ? "HEAD" : "GET";
  size_t body_length = 0;
  if (FRequestContentType == kFormUrlEncoded)
    body_length = FFormData.size();
  else if (FRequestContentType == kMultipartFormData)
    body_length = FPostData.size();

  FCookieText.clear();
  if (!FHost.empty()) {
    auto jar_lock = FCookieJar->Lock();
    if (TStringList* cookies = FCookieJar->HostCookies(FHost)) FCookieText = CookieString(*cookies);
  }

  // A proxy is sent the absolute URL; through a CONNECT tunnel (https) the
  // origin gets the origin form, as on a direct connection.
  const bool absolute = FProxy.Enabled && !FSecure;
  const std::string target = absolute ? EscapeTarget(ProxyTarget(FUrl, FHost)) : EscapeTarget(FRequestPath);
  std::string head;
  head += std::string(method) + " " + target + " HTTP/1.1" + kCrLf;
  head += "Accept: */*" + kCrLf;
  if (!FReferer.empty()) head += "Referer: " + FReferer + kCrLf;
  head += "Accept-Language: zh-CN,en;q=0.5" + kCrLf;
  head += "Accept-Encoding: gzip" + kCrLf;
  head += "User-Agent: " + FUserAgent + kCrLf;
  head += "Host: " + HostForm() + kCrLf;
  if (!FAuthorization.empty()) head += "Authorization: " + FAuthorization + kCrLf;
  // HTTP/1.1 connections persist unless a side says otherwise (RFC 9112
  // section 9.3).
  if (!FKeepAlive) head += "Connection: Close" + kCrLf;
  if (FMethod == rmPost) {
    head += "Content-Length: " + IntToStr(static_cast<long long>(body_length)) + kCrLf;
    head += "Content-Type: " + FRequestContentType + kCrLf;
    head += "Cache-Control: no-cache" + kCrLf;
  }
  if (!FCookieText.empty()) head += "Cookie: " + FCookieText + kCrLf;
  if (!FExtraHeaders.empty()) head = MergeHeaders(head, FExtraHeaders);
  if (FRangeFrom >= 0) head += "Range: bytes=" + IntToStr(static_cast<long long>(FRangeFrom)) + "-" + kCrLf;
  if (FRangeFrom >= 0 && !FIfRange.empty()) head += "If-Range: " + FIfRange + kCrLf;
  head += kCrLf;
  return head;
}

void TVisitor::EncodeForm() {
  // Items are cut at "&"; a final "&" yields no empty item. Items without
  // "=" are kept as they stand, so the form is the data without a final "&".
  std::string out;
  size_t start = 0;
  bool first = true;
  while (start < FPostData.size()) {
    size_t amp = FPostData.find('&', start);
    size_t end = amp == std::string::npos ? FPostData.size() : amp;
    std::string item = FPostData.substr(start, end - start);
    if (!first) out += '&';
    first = false;
    size_t eq = item.find('=');
    if (eq != std::string::npos)
      out += item.substr(0, eq) + "=" + item.substr(eq + 1);
    else
      out += item;
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  FFormData = out;
}

void TVisitor::SendRequest() {
  const bool logging = Logging();
  if (logging) Log(CpText("[Info] 发送请求..."));
  {
    std::string head = BuildRequest();
    if (logging) Log(MaskedHead(head, FAuthorization));
    (void)FClient->SendText(head);
  }
  if (FMethod == rmPost) {
    std::string body;
    if (FRequestContentType == kFormUrlEncoded)
      body = FFormData;
    else if (FRequestContentType == kMultipartFormData)
      body = FPostData;
    Log(body);
    TByteBuffer stream;
    try {
      stream.Write(body.data(), body.size());
    } catch (...) {
    }
    stream.SetPosition(0);
    FClient->SendFromStream(&stream);
  }
  if (logging) Log(CpText("发送成功，等待服务器返回..."));
  DoRequestSent();
}

}  // namespace pixreel
