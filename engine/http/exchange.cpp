// The HTTP exchange of a visitor: request head, response head, body, in
// that order, each a step of its own (the request, the body reader and the
// kept connection each in a file of their own).
#include "engine/http/visitor.h"

#include <cerrno>

#include "base/codepage.h"
#include "base/scoped_flag.h"
#include "base/text.h"
#include "engine/http/head_reader.h"
#include "engine/http/memory_body.h"
#include "engine/http/status_codes.h"
#include "engine/http/wire.h"

namespace pixreel {

void TVisitor::ParseHeaders() {
  auto jar_lock = FCookieJar->Lock();
  TStringList* cookies = FCookieJar->HostCookies(FHost);
  for (size_t i = 0; i < FHeaders->Count(); ++i) {
    const std::string& line = (*FHeaders)[i];
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // HTTP/2 sends every name in lower case.
    const std::string name = Trim(std::string_view(line).substr(0, colon));
    if (h2_ ? name != "set-cookie" : name != "Set-Cookie") continue;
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

  // Without a sink of the owner's the body is kept in memory, through the
  // same steps.
  TMemoryBody memory(*FRawBody, *FBody);
  IBodySink& sink = OpenBody(memory, head_usable, facts);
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

void TVisitor::Close() {
  const TScopedFlag closing(closing_);
  FClient->Deactivate();
}

void TVisitor::EndExchange(TBodyFacts& Facts) {
  if (socket_error_ != 0) Facts.SocketError = true;
  FResponse.BodyOffset = FBodyOffset;
  FResponse.Body = BodyEndOf(Facts, FResponse.ContentLength, FResponse.BodyBytes);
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
