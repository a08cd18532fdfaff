// https through an HTTP proxy: a CONNECT tunnel (RFC 9110 section 9.3.6),
// then TLS with the origin inside it.
#include "engine/http/visitor.h"

#include "base/text.h"
#include "engine/http/head_reader.h"
#include "engine/http/status_codes.h"
#include "engine/http/wire.h"

namespace pixreel {

namespace {

// "HTTP/1.x 2xx ...": the proxy has opened the tunnel.
bool Opened(const std::string& status) {
  return ParseStatusCode(status, TStatusReading::DigitsOnly) / 100 == 2;
}

}  // namespace

bool TVisitor::OpenTunnel() {
  // An IPv6 literal keeps its brackets in an authority.
  const std::string authority = HostForm() + ":" + IntToStr(FPort);
  {
    const std::string head = "CONNECT " + authority + " HTTP/1.1" + kCrLf + "Host: " + authority + kCrLf +
                             "User-Agent: " + FUserAgent + kCrLf + kCrLf;
    Log(head);
    (void)FClient->SendText(head);
  }

  // The proxy's answer is held to the bounds of a response head.
  THeadReader answer(*FClient);
  std::string status;
  if (FClient->WaitReadable(kWaitMs)) status = answer.Line();
  if (!status.empty()) Log(status);
  // The headers say nothing the tunnel needs (a 2xx to CONNECT has no
  // body, whatever Content-Length says); they are read to find its end.
  bool ended = false;
  while (!status.empty() && answer.Usable() && FClient->WaitReadable(kWaitMs)) {
    if (answer.Line().empty() && answer.Usable()) {
      ended = true;
      break;
    }
  }

  std::string failure;
  if (status.empty())
    failure = "[ERROR] No answer from the proxy to CONNECT.";
  else if (!Opened(status))
    failure = "[ERROR] Proxy refused CONNECT: " + status;
  else if (!ended)
    failure = "[ERROR] Proxy's answer to CONNECT is cut or too long.";
  if (!failure.empty()) {
    Log(failure);
    FHasError = true;
    FClient->Deactivate();
    return false;
  }
  // A failed handshake has been reported (FHasError, the TLS reason) and
  // the connection closed.
  if (!FClient->StartTls(FHost, IntToStr(FPort))) return false;
  ApplyReceiveTimeout();
  return true;
}

}  // namespace pixreel
