// A fetch over HTTP/2: the connection of the run's pool it goes on (made
// here when there is none, with "h2" offered by ALPN), the request head as
// HTTP/2 has it, and the answer read into the same results as over
// HTTP/1.1.
#include <cerrno>
#include <string_view>

#include "base/codepage.h"
#include "base/scoped_flag.h"
#include "base/text.h"
#include "engine/http/body_pipe.h"
#include "engine/http/h2_pool.h"
#include "engine/http/memory_body.h"
#include "engine/http/status_codes.h"
#include "engine/http/visitor.h"
#include "engine/http/wire.h"

namespace pixreel {

namespace {

// How often one fetch may go to another connection because the last one
// took none of it (GOAWAY, REFUSED_STREAM): a bound on a server that
// refuses every stream, with room for one that goes away after each few.
constexpr int32_t kMaxUnprocessed = 16;

// RFC 9113 section 8.2.2: fields of one connection, which HTTP/2 does not
// carry (TE only as "trailers", which is never sent here).
bool ConnectionSpecific(std::string_view Name) {
  for (std::string_view f :
       {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade", "te"})
    if (Name == f) return true;
  return false;
}

}  // namespace

std::string TVisitor::H2Key() const { return FHost + '\n' + IntToStr(FPort) + '\n' + FTlsTrust.Key(); }

TH2Fields TVisitor::H2Head() {
  const std::string head = BuildRequest();
  TH2Fields fields;
  const size_t first_end = head.find(kCrLf);
  const std::string_view request_line = std::string_view(head).substr(0, first_end);
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.rfind(' ');
  fields.emplace_back(":method", std::string(request_line.substr(0, sp1)));
  fields.emplace_back(":scheme", "https");
  fields.emplace_back(":authority", HostForm() + (FPort == 443 ? std::string() : ":" + IntToStr(FPort)));
  fields.emplace_back(":path", std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1)));
  size_t at = first_end + kCrLf.size();
  while (at < head.size()) {
    const size_t end = head.find(kCrLf, at);
    const std::string_view line = std::string_view(head).substr(at, end - at);
    at = end == std::string::npos ? head.size() : end + kCrLf.size();
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    const std::string name = LowerAscii(Trim(line.substr(0, colon)));
    if (name == "host" || ConnectionSpecific(name)) continue;
    fields.emplace_back(name, Trim(line.substr(colon + 1)));
  }
  return fields;
}

bool TVisitor::FetchOverH2() {
  const std::string key = H2Key();
  h2_started_ = std::chrono::steady_clock::now();
  bool lost_once = false;
  for (int32_t unprocessed = 0; unprocessed < kMaxUnprocessed;) {
    TH2Pool::TLease lease = FHttp2->Acquire(key, FHost);
    if (lease.Http1) return false;
    std::shared_ptr<TH2Connection> connection = std::move(lease.Connection);
    if (lease.Open) {
      h2_agreed_ = false;
      h2_offer_answered_ = false;
      FClient->FOfferH2 = true;
      ConnectAndExchange();
      FClient->FOfferH2 = false;
      const bool http1 = h2_offer_answered_ && !h2_agreed_;
      if (h2_agreed_) {
        // The socket goes to the connection; the visitor gets a new one.
        connection = std::make_shared<TH2Connection>(std::exchange(FClient, MakeClient()));
        if (!connection->Start()) connection.reset();
      }
      FHttp2->Opened(key, connection, http1);
      // Not HTTP/2: the fetch has run over HTTP/1.1, or failed to connect.
      if (!h2_agreed_) return true;
      h2_agreed_ = false;
      if (!connection) {
        FHasError = true;
        socket_error_ = ECONNRESET;
        Log("[ERROR] CODE:" + IntToStr(socket_error_));
        return true;
      }
    }
    const TH2Outcome outcome = ExchangeOverH2(*connection, !lost_once);
    switch (outcome) {
      case TH2Outcome::Done:
        return true;
      case TH2Outcome::Unprocessed:
        ++unprocessed;
        break;
      case TH2Outcome::Lost:
        // As a kept HTTP/1.1 connection gone before the answer: once.
        lost_once = true;
        break;
    }
    ClearResults();
    Log("[Info] The HTTP/2 connection took none of the request; sending again on another one.");
  }
  FHasError = true;
  socket_error_ = ECONNRESET;
  Log("[ERROR] HTTP/2: every connection refused the request.");
  return true;
}

void TVisitor::LogH2Head(const TH2Fields& Head) {
  std::string text;
  for (const auto& [name, value] : Head) {
    text += name;
    text += ": ";
    text += name == "authorization" ? std::string("Basic ***") : value;
    text += kCrLf;
  }
  Log(text);
}

void TVisitor::TakeH2Head(TH2Stream& Stream, bool Logging, TBodyFacts& Facts) {
  FStatusCode = Stream.Status;
  FStatusLine = "HTTP/2 " + IntToStr(Stream.Status);
  for (auto& [name, value] : Stream.Fields) FHeaders->Add(name.append(": ").append(value));
  Log(FStatusLine);
  if (Logging) Log(FHeaders->Text());
  ParseHeaders();
  // HTTP/2 frames its own body: no chunks, and the connection is not
  // this answer's to keep or close.
  FResponse.Chunked = false;
  FResponse.Persistent = false;
  FTransferEncoding.clear();
  Facts.Read = true;
  Facts.NoBody = StatusHasNoBody(FStatusCode);
  DoHeaders(Facts.Read);
}

TVisitor::TH2Outcome TVisitor::ExchangeOverH2(TH2Connection& Connection, bool MayRetryLost) {
  const TScopedFlag busy(FBusy);
  const TScopedFlag h2(h2_);
  using clock = std::chrono::steady_clock;
  const clock::time_point until =
      FMaxTimeMs > 0 ? h2_started_ + std::chrono::milliseconds(FMaxTimeMs) : clock::time_point::max();
  FStatusLine.clear();
  FHeaders->Clear();
  const bool logging = Logging();
  if (logging) Log("[Info] HTTP/2 stream to " + HostForm() + ":" + IntToStr(FPort) + ".");
  const TH2Fields head = H2Head();
  if (logging) LogH2Head(head);
  TH2Stream stream;
  if (!Connection.Submit(head, stream)) return TH2Outcome::Unprocessed;
  DoRequestSent();
  std::string data;
  TH2Connection::TEvent event = Connection.Next(stream, data, until, FReceiveTimeoutMs);
  if (event != TH2Connection::TEvent::Head) {
    // Turned down by the server: the caller's to read as load, when it does.
    const bool refused_to_caller = stream.Refused && FH2RefusedEndsFetch;
    if (event == TH2Connection::TEvent::End && stream.Unprocessed && !refused_to_caller) {
      Connection.Leave(stream);
      return TH2Outcome::Unprocessed;
    }
    if (event == TH2Connection::TEvent::End && stream.Lost && MayRetryLost) {
      Connection.Leave(stream);
      return TH2Outcome::Lost;
    }
  }
  TBodyFacts facts;
  if (event == TH2Connection::TEvent::Head) {
    TakeH2Head(stream, logging, facts);
    ReadH2Body(Connection, stream, until, facts);
  } else {
    // As over HTTP/1.1, a head that fails is read as far as it goes.
    facts.Read = !stream.HeadTooLarge;
    EndH2Stream(Connection, stream, event, facts);
    // As over HTTP/1.1: the sink starts afresh, also for no answer.
    IBodySink* sink = FBodySink;
    if (sink) {
      StartBody(*sink, false, facts);
      sink->End();
    }
  }
  Connection.Leave(stream);
  EndExchange(facts);
  return TH2Outcome::Done;
}

void TVisitor::EndH2Stream(TH2Connection& Connection, const TH2Stream& Stream, TH2Connection::TEvent Event,
                           TBodyFacts& Facts) {
  FHasError = true;
  if (Event == TH2Connection::TEvent::TimedOut) {
    if (Stream.LastHeard + std::chrono::milliseconds(FReceiveTimeoutMs) > std::chrono::steady_clock::now())
      h2_deadline_reached_ = true;
    else
      socket_error_ = EAGAIN;
  } else if (Stream.HeadTooLarge) {
    Facts.HeadTooLarge = true;
  } else if (Stream.Refused) {
    socket_error_ = ECONNRESET;
    Log("[ERROR] HTTP/2: the server refused the stream unprocessed.");
  } else if (Stream.Lost) {
    socket_error_ = Connection.SocketError() != 0 ? Connection.SocketError() : ECONNRESET;
  } else {
    // A stream the server reset, or one nghttp2 reset for a fault of the
    // server's (a Content-Length the DATA do not match, a bad head).
    socket_error_ = ECONNRESET;
    Log("[ERROR] HTTP/2 stream reset, code " + IntToStr(static_cast<int64_t>(Stream.ErrorCode)) + ".");
  }
  if (socket_error_ != 0) Log("[ERROR] CODE:" + IntToStr(socket_error_));
  Facts.SocketError = !Facts.HeadTooLarge && !h2_deadline_reached_;
  LogFailure(" ] Socket Error.");
  FRawBody->Clear();
  raw_dropped_ = true;
}

}  // namespace pixreel
