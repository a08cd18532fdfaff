// The HTTP exchange of a visitor: request head, response head, body, in
// that order, each a step of its own.
#include "engine/http/visitor.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>

#include "base/codepage.h"
#include "base/escapes.h"
#include "base/text.h"
#include "engine/http/body_pipe.h"
#include "engine/http/chunked_end.h"
#include "engine/http/extra_headers.h"
#include "engine/http/fetch_rules.h"
#include "engine/http/head_reader.h"
#include "engine/http/memory_body.h"
#include "engine/http/wire.h"

namespace pixreel {

namespace {

constexpr size_t kReadSize = 4096;
// With a sink nothing is kept, so a read may take what the socket has read
// ahead in one go: the cost per byte of a large body stays low.
constexpr size_t kSinkReadSize = size_t{64} * 1024;
// A body not read is read out and dropped, for the connection to stay
// open, up to this size (a redirect's few lines); a larger one costs the
// connection instead.
constexpr int64_t kMaxDrained = int64_t{64} * 1024;
// How long a body read out may keep the next request waiting for its
// next bytes before the connection is given up instead.
constexpr int32_t kDrainWaitMs = 2000;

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

std::string TVisitor::HostForm() const {
  // Only an IPv6 address holds a colon; it goes in brackets (RFC 9110
  // section 7.2, RFC 3986 section 3.2.2).
  return FHost.find(':') == std::string::npos ? FHost : "[" + FHost + "]";
}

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

void TVisitor::ParseHeaders() {
  auto jar_lock = FCookieJar->Lock();
  TStringList* cookies = FCookieJar->HostCookies(FHost);
  for (size_t i = 0; i < FHeaders->Count(); ++i) {
    const std::string& line = (*FHeaders)[i];
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (Trim(std::string_view(line).substr(0, colon)) != "Set-Cookie") continue;
    if (!cookies) continue;
    std::string text = Trim(std::string_view(line).substr(colon + 1));
    // A control byte anywhere in the value makes the whole line ignored, as
    // RFC 6265bis has it: stored, a bare CR or LF would come back as a
    // request header line of the server's choosing.
    if (HoldsControlByte(text)) continue;
    if (size_t semi = text.find(';'); semi != std::string::npos) text.resize(semi);
    if (text.empty()) continue;
    size_t eq = text.find('=');
    // A cookie text without "=" or without a name is no cookie: skip it, so
    // every stored line is name=value.
    if (eq == std::string::npos || eq == 0) continue;
    TRoom::StoreCookie(*cookies, std::string_view(text).substr(0, eq), std::string_view(text).substr(eq + 1));
  }
  jar_lock.unlock();
  FResponse = ResponseHead(FStatusCode, FStatusLine, *FHeaders);
  FContentLength = FResponse.ContentLength;
  FContentType = FResponse.ContentType;
  FTransferEncoding = Trim(FHeaders->Value("Transfer-Encoding"));
}

void TVisitor::Exchange() {
  const int64_t received_before = FClient->FTotalReceived;
  body_ended_ = false;
  SendRequest();
  TBodyFacts facts;
  const bool head_usable = ReadHead(facts);
  // Over a kept connection: gone (closed or reset by the server) before a
  // byte of the answer came. Not a silent server nor a time-out: those
  // would come to the same on a new connection.
  if (reusing_ && FStatusLine.empty() && FClient->FTotalReceived == received_before &&
      !FClient->DeadlineReached() && socket_error_ != EAGAIN && socket_error_ != EWOULDBLOCK &&
      socket_error_ != ETIMEDOUT) {
    gone_ = true;
    return;
  }
  facts.Read = head_usable;
  facts.NoBody = StatusHasNoBody(FStatusCode);
  if (head_usable) DoHeaders(facts.Read);

  FRawBody->Clear();
  FBody->Clear();
  FRawBody->SetPosition(0);
  FBodyBytesReceived = 0;
  FRawBytes = 0;
  // Without a sink of the owner's the body is kept in memory, through the
  // same steps.
  TMemoryBody memory(*FRawBody, *FBody);
  IBodySink& sink = FBodySink ? *FBodySink : memory;
  StartBody(sink, head_usable, facts);
  // A body the sink will not hold is refused by its length, unread.
  if (facts.Read && !HasNoBody(FMethod, FStatusCode) && FContentLength > 0 && !sink.Announced(FContentLength))
    RefuseWrite(facts);
  DoProgress(0);
  if (facts.Read)
    ReadBody(sink, FBodySink ? nullptr : &memory, facts);
  else if (FKeepAlive && head_usable && !FHasError)
    body_ended_ = DrainBody();

  if (MayKeep(facts)) {
    kept_ = KeyOfFetch();
  } else {
    kept_.reset();
    Close();
  }
  sink.End();
  EndExchange(facts);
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

bool TVisitor::ReadHead(TBodyFacts& Facts) {
  // A head past its bounds is unusable: nothing of it is interpreted and no
  // body is read. An endless line, even of zero bytes, ends at its bound.
  THeadReader head(*FClient);
  bool failed = false;
  for (;;) {
    (void)FClient->WaitReadable(kWaitMs);
    FStatusLine = head.Line();
    FStatusCode = ParseStatusCode(FStatusLine);
    Log(FStatusLine);

    FHeaders->Clear();
    while (head.Usable()) {
      std::string line;
      try {
        if (!FClient->WaitReadable(kWaitMs)) break;
        line = head.Line();
      } catch (...) {
        FHasError = true;
        Facts.SocketError = true;
        LogFailure(" ] Socket Error.");
        failed = true;
        break;
      }
      if (!head.Usable() || line.empty()) break;
      FHeaders->Add(std::move(line));
    }
    if (Logging()) Log(FHeaders->Text());
    // Interim answers come before the answer, any number of them, also
    // unasked (RFC 9110 section 15.2): their lines set nothing.
    if (failed || !head.Usable() || !IsInterimStatus(FStatusCode)) break;
    head.SkipInterim();
  }
  if (!head.Usable()) {
    FHasError = true;
    Facts.HeadTooLarge = true;
    LogFailure(" ] Socket Error.");
    FHeaders->Clear();
  } else if (FStatusCode == 101) {
    // A switch to another protocol, which no request here asks for: what
    // follows is not HTTP, and nothing of it is kept.
    FHasError = true;
    Facts.Upgraded = true;
    LogFailure(" ] Protocol Error.");
    FHeaders->Clear();
  }
  ParseHeaders();
  return head.Usable() && !Facts.Upgraded;
}

void TVisitor::StartBody(IBodySink& Sink, bool HeadUsable, TBodyFacts& Facts) {
  // The sink starts afresh with every exchange, also one that reads no
  // body, so that it never holds an earlier response's body; but a 206 to
  // the Range asked for continues it, and a 416 (the range starts at its
  // end: nothing more to send) leaves it as it is. A 206 that is not the
  // part asked for (another start, another total, no Content-Range) is
  // neither joined nor kept: its body is not read and the sink stays.
  if (FBodySink && FRangeFrom >= 0 && HeadUsable) {
    if (FStatusCode == 206 &&
        (FResponse.RangeStart != FRangeFrom || (FRangeTotal >= 0 && FResponse.RangeTotal != FRangeTotal))) {
      Facts.Read = false;
      Facts.RangeRefused = true;
      FHasError = true;
      LogFailure(" ] Content-Range Error.");
      return;
    }
    if (FStatusCode == 206) {
      if (Sink.Resume(FRangeFrom))
        FBodyOffset = FRangeFrom;
      else
        RefuseWrite(Facts);
      return;
    }
    if (FStatusCode == 416) {
      Facts.Read = false;
      return;
    }
  }
  if (!Sink.Begin()) RefuseWrite(Facts);
}

void TVisitor::RefuseWrite(TBodyFacts& Facts) {
  Facts.Read = false;
  Facts.WriteFailed = true;
  FHasError = true;
  LogFailure(" ] Writing Error.");
}

void TVisitor::ReadBody(IBodySink& Sink, TMemoryBody* Memory, TBodyFacts& Facts) {
  const bool chunked = FResponse.Chunked;
  const bool gzip = FResponse.Gzip;
  const size_t buffer_size = Memory ? kReadSize : kSinkReadSize;
  const auto read_size = static_cast<int32_t>(buffer_size);
  std::unique_ptr<uint8_t[]> buffer;
  std::unique_ptr<TBodyPipe> pipe;
  try {
    buffer.reset(new uint8_t[buffer_size]);
    pipe = std::make_unique<TBodyPipe>(Sink, chunked && !Memory, gzip && !Memory);
  } catch (...) {
    LogFailure(" ] Reading Error.");
    FHasError = true;
    Facts.SocketError = true;
    return;
  }
  // On a connection that stays open the body ends where its head says, not
  // at the close: nothing is read past it.
  std::optional<TChunkedEnd> chunk_end;
  if (FKeepAlive && chunked) chunk_end.emplace();
  bool past_end = false;
  // A body that is not chunked is judged by its length alone (EndExchange):
  // a connection that fails in a body without a length ends it as a close
  // would, the failure logged and the bytes dropped all the same.
  const bool error_before = FHasError;
  const bool nothing_due = HasNoBody(FMethod, FStatusCode) || (FKeepAlive && !chunked && FContentLength == 0);
  for (;;) {
    if (nothing_due) break;
    int32_t n;
    try {
      if (!FClient->WaitReadable(kWaitMs)) break;
      // The body is the announced length and no more: a read never takes
      // bytes past it, which belong to no response.
      int32_t want = read_size;
      if (!chunked && FContentLength > 0 && FContentLength - FRawBytes < want)
        want = static_cast<int32_t>(FContentLength - FRawBytes);
      if (FRateLimit) want = FRateLimit->ReadSize(want);
      n = FClient->Receive(buffer.get(), want, 0);
      if (n > 0 && chunk_end && !chunk_end->Failed()) {
        const auto used = static_cast<int32_t>(chunk_end->Take(buffer.get(), static_cast<size_t>(n)));
        // A framing it cannot follow is read as without a connection kept.
        if (chunk_end->Failed()) {
          chunk_end.reset();
        } else if (used < n) {
          past_end = true;
          n = used;
        }
      }
      if (n > 0) {
        FBodyBytesReceived += n;
        FRawBytes += n;
        const bool kept = pipe->Feed(buffer.get(), static_cast<size_t>(n));
        DoProgress(FRawBytes);
        if (!kept) return CutBody(*pipe, Facts);
        // After the bytes have gone on: the wait holds back the next read.
        if (FRateLimit) FRateLimit->Took(n);
      }
    } catch (...) {
      LogFailure(" ] Reading Error.");
      FHasError = true;
      Facts.SocketError = true;
      break;
    }
    if (!chunked && FContentLength > 0 && FRawBytes >= FContentLength) break;
    if (chunk_end && chunk_end->Ended()) break;
    if (n < 1) break;
  }
  if (!chunked) FHasError = error_before;
  if (FKeepAlive)
    body_ended_ =
        !past_end &&
        (nothing_due ||
         (chunk_end ? chunk_end->Ended() : !chunked && FContentLength > 0 && FRawBytes == FContentLength));

  bool damaged;
  try {
    damaged = pipe->Finish();
    if (Memory) damaged = Memory->Decode(chunked, gzip) || damaged;
  } catch (...) {
    damaged = true;
  }
  if (pipe->WriteFailed()) return RefuseWrite(Facts);
  // A socket failure drops the raw body: what is left to decode is none,
  // which is no damage.
  if (FRawBytes == 0) damaged = false;
  if (damaged) {
    LogFailure(" ] Decoding Error.");
    FHasError = true;
    Facts.Damaged = true;
  }
}

void TVisitor::CutBody(const TBodyPipe& Pipe, TBodyFacts& Facts) {
  if (!Pipe.InflatedTooFar()) return RefuseWrite(Facts);
  // Cut on purpose: no length error for the rest not read.
  LogFailure(" ] Decoding Error.");
  FHasError = true;
  Facts.InflatedTooFar = true;
}

bool TVisitor::DrainBody() {
  if (!FResponse.Persistent || FStatusCode < 200) return false;
  if (HasNoBody(FMethod, FStatusCode)) return true;
  if (!FResponse.Chunked && (FContentLength < 0 || FContentLength > kMaxDrained)) return false;
  // The response has been read: a failure here costs the connection only.
  FClosing = true;
  struct Drained {
    bool& closing;
    ~Drained() { closing = false; }
  } drained{FClosing};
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

bool TVisitor::MayKeep(const TBodyFacts& Facts) const {
  if (!FKeepAlive || FHasError || socket_error_ != 0 || !FResponse.Persistent || !body_ended_) return false;
  // An interim answer (1xx) is not the request's.
  if (FStatusCode < 200 || FClient->DeadlineReached() || !FClient->Connected()) return false;
  // Every byte of the body announced came, or none was due.
  return !(Facts.Read && !Facts.NoBody && FContentLength > 0 && FBodyBytesReceived < FContentLength);
}

void TVisitor::Close() {
  FClosing = true;
  struct Closed {
    bool& closing;
    ~Closed() { closing = false; }
  } closed{FClosing};
  FClient->Deactivate();
}

void TVisitor::EndExchange(TBodyFacts& Facts) {
  if (socket_error_ != 0) Facts.SocketError = true;
  FResponse.BodyBytes = FBodyBytesReceived;
  FResponse.BodyOffset = FBodyOffset;
  FResponse.Body = BodyEndOf(Facts, FResponse.ContentLength, FBodyBytesReceived);
  // Only ever raises the flag: an error of the head or of the decoding
  // survives a response without a length. A body the sink refused is
  // reported as that alone.
  if (Facts.Read && FResponse.Body == TBodyEnd::Short) {
    FHasError = true;
    LogFailure(" ] Content-Length Error.");
  }
  if (Logging()) Log(kCrLf + "[Info] OK. Error=" + (FHasError ? "True" : "False") + kCrLf);
}

}  // namespace pixreel
