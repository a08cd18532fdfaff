#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/root.h"
#include "base/split_url.h"
#include "base/string_list.h"
#include "engine/http/body_sink.h"
#include "engine/http/h2_connection.h"
#include "engine/http/proxy_settings.h"
#include "engine/http/rate_limit.h"
#include "engine/http/response.h"
#include "engine/http/room.h"
#include "sockets/socket_client.h"
#include "sockets/tls_trust.h"

namespace pixreel {

class TVisitor;
class TBodyPipe;
class TH2Pool;
class TMemoryBody;
using TVisitorNotifyEvent = std::function<void(TVisitor* Sender)>;
using TProgressEvent = std::function<void(TVisitor* Sender, int64_t Received, int64_t ContentLength)>;
using THeadersEvent = std::function<void(TVisitor* Sender, bool& AcceptBody)>;
using TVisitorSocketErrorEvent = std::function<void(TVisitor* Sender, int32_t& SocketError)>;

inline constexpr const char* kFormUrlEncoded = "application/x-www-form-urlencoded";
inline constexpr const char* kMultipartFormData = "multipart/form-data";

// Where a URL's requests go (RFC 6454 section 4): its scheme, the host as a
// fetch sends it and the port it connects to (see TVisitor::Prepare). Two
// URLs of one origin may share credentials; of two origins they may not.
struct TOrigin {
  std::string Scheme;
  std::string Host;
  int32_t Port = 0;
  bool operator==(const TOrigin&) const = default;
};

// The request method of FMethod.
enum TRequestMethod : uint8_t { rmGet = 0, rmPost = 1, rmHead = 2 };

// The HTTP/1.1 client: one URL at a time over a socket of its own, one
// connection per request ("Connection: Close"), or with FKeepAlive one
// connection kept open from fetch to fetch while the server allows it. A fetch never throws for a
// network or protocol failure: it logs, sets FHasError and leaves what it
// got in the result fields. Everything here runs on one thread at a time;
// under TVisitorThread the owner may read or write the fields only while
// the worker is idle.
class TVisitor : public TRoot {
 public:
  TVisitor();
  ~TVisitor() override;

  // ---- Entry points ----
  // One whole fetch: prepare, connect, exchange, close. Get and Post return
  // the body as text (BodyText); empty when refused because busy.
  std::string Get(const std::string& Url);
  std::string Post(const std::string& Url, const std::string& Data);
  // Get and Post without composing the body text, for callers that read
  // the results from the fields (a large binary body is costly as text).
  void Fetch(const std::string& Url);
  void FetchPost(const std::string& Url, const std::string& Data);
  // Closes the socket (but the connection FKeepAlive keeps) and clears the
  // last response's results and the POST inputs; the jar, the referer, the
  // User-Agent and the extra headers stay.
  void Reset();
  // Closes the connection kept open, if any.
  void Disconnect();
  // A connection is kept open from the last fetch for the next one.
  bool KeepsConnection() const { return kept_.has_value(); }
  void SetReferer(const std::string& Value) { FReferer = Value; }
  void ResetContentType() { FRequestContentType = kFormUrlEncoded; }

  // ---- Steps of a fetch, public for tests ----
  // Splits the URL into FHost, FPort (443 for https unless named, else 80;
  // 0 for a port that is no number from 1 to 65535, which Connect then
  // refuses), FRequestPath, FSecure and FAuthorization, and logs them.
  void Prepare(const std::string& Url);
  // Points the socket at the host (or the proxy) and activates it; the
  // exchange runs inside that call, from the socket's OnConnect.
  void Connect();
  static TBrowserAddress SplitUrl(const std::string& Url) { return pixreel::SplitUrl(Url); }
  // The URL's origin, host and port as Prepare makes them.
  static TOrigin OriginOf(const std::string& Url);
  // The Cookie line's value a fetch of the URL would send now: the jar's
  // cookies of its host. Safe while other visitors share the jar.
  std::string CookiesFor(const std::string& Url);
  void HandleConnect(TBaseSocket* Sender);
  // Logs "[ERROR] CODE:n" (for a name that does not resolve "[ERROR] Host
  // not found: NAME") and sets FHasError; clears FRawBody, except for a
  // failure of the closing steps once the response has been read.
  void HandleSocketError(TBaseSocket* Sender, int32_t& SocketError);
  void DoRequestSent();
  void DoProgress(int64_t Received);
  void DoHeaders(bool& AcceptBody);
  // Request head, response head (bounded: 64 KiB a line, 1 MiB in all),
  // body into FBodySink or memory, decoding, close, FResponse, length
  // check, closing log line.
  void Exchange();
  std::string BuildRequest();
  std::string RequestText() { return BuildRequest(); }
  void EncodeForm();
  // Set-Cookie lines into the jar, then the head part of FResponse from
  // FStatusCode, FStatusLine and FHeaders, and FContentLength, FContentType
  // and FTransferEncoding as it has them.
  void ParseHeaders();
  // FRawBody -> FBody, and FBody as text in the code page.
  bool DecodeChunked();
  bool Gunzip();
  std::string BodyText();

  // ---- Inputs: set before a fetch ----
  std::string FUserAgent;           // the User-Agent line's value
  std::string FReferer;             // sent as Referer when not empty
  TProxySettings FProxy;            // off at creation; https goes through it in a CONNECT tunnel
  std::string FPostData;            // a POST's data as given
  std::string FRequestContentType;  // kFormUrlEncoded or kMultipartFormData
  // The user's "Name: value" lines, merged into the head by MergeHeaders.
  std::vector<std::string> FExtraHeaders;
  // Null: the body is kept in FRawBody and FBody. Else the decoded body goes
  // to the sink as it arrives, and FRawBody and FBody stay empty; the flags,
  // log lines, progress, FContentLength and FResponse.BodyBytes are as
  // without it, but for a sink that refuses (see IBodySink). A socket
  // failure, which clears FRawBody, leaves the sink as it is: its owner
  // drops it (FResponse.SocketError tells) or keeps it to continue. Not owned.
  IBodySink* FBodySink = nullptr;
  // The socket's receive time-out during an exchange, in ms. Tests lower it
  // to play a late answer without waiting as long.
  int32_t FReceiveTimeoutMs = 25000;
  // >= 0: the request asks for the body from this byte on ("Range:
  // bytes=N-"), and a 206 whose Content-Range starts there (and names
  // FRangeTotal, when that is known) continues the sink's body
  // (IBodySink::Resume); a 416 then leaves the sink as it is, and so does
  // any other 206 (TBodyEnd::RangeRefused).
  int64_t FRangeFrom = -1;
  // With FRangeFrom: the whole body's length as an earlier answer gave it;
  // -1: unknown, any total goes.
  int64_t FRangeTotal = -1;
  // With FRangeFrom, not empty: sent as If-Range (an entity tag or a date
  // of the body held), so a changed body comes whole as a 200; a 206 that
  // names another entity tag is not joined (TBodyEnd::RangeRefused).
  std::string FIfRange;
  // > 0: a fetch not ended this many ms after it began is cut
  // (TTransportFailure::FetchTimedOut).
  int32_t FMaxTimeMs = 0;
  // > 0: a connection (and its TLS handshake) not made within this many ms
  // is given up (TTransportFailure::ConnectTimedOut).
  int32_t FConnectTimeoutMs = 0;
  // Persistent connections: the request goes without "Connection: Close",
  // and the connection stays open after a response that allows it (HTTP/1.1
  // or a keep-alive, no "Connection: close", the body's end known from its
  // length in decimal digits or its last chunk, or none due, and all of it
  // read, no error). The next fetch
  // to the same scheme, host, port and proxy sends over it (a CONNECT
  // tunnel with its TLS session); one to another closes it. A kept
  // connection found closed, or failing before the first byte of the
  // answer, is replaced by a new one and the request sent again, once:
  // the fetch's results are those of the second request.
  bool FKeepAlive = false;
  // Cookies per host: the visitor's own from its creation, or one jar
  // shared by several visitors (set while idle).
  std::shared_ptr<TRoom> FCookieJar;
  // TLS sessions kept for resumption, which several visitors may share
  // (set while idle): an https connection to a host and port that one was
  // made with resumes it instead of checking the certificate again. Null:
  // every handshake is a full one.
  std::shared_ptr<TTlsSessionCache> FTlsSessions;
  // What https connections trust (set while idle): by default the
  // system's trust store, the chain and the host name checked.
  TTlsTrust FTlsTrust;
  // Set: the body's bytes are read within this limit's rate, which other
  // visitors may share (their bytes count together). Null: as fast as
  // they come.
  std::shared_ptr<TRateLimit> FRateLimit;
  // Set: an https fetch (but a POST, or one through a proxy) offers "h2"
  // by ALPN and, when the server picks it, goes as a stream on the pool's
  // connection to its host, which other visitors share; the results are
  // those of HTTP/1.1, the status line "HTTP/2 NNN", the header names in
  // lower case. A host that picks HTTP/1.1 is fetched as without it.
  // Null: HTTP/1.1 only, no ALPN.
  std::shared_ptr<TH2Pool> FHttp2;
  // Set: a request an HTTP/2 server turned down unprocessed once it was
  // sent (REFUSED_STREAM, past a GOAWAY's last stream id) ends the fetch as
  // a reset without an answer, for the caller to read as overload and send
  // again when the host has room. Unset: it goes again at once, on another
  // stream. One not yet sent when its connection went away goes again
  // either way.
  bool FH2RefusedEndsFetch = false;

  // ---- Results of the last fetch: read only while the worker is idle ----
  bool FHasError = false;                 // any failure: socket, TLS, head, decoding, length
  std::string FStatusLine;                // as received, without its CR LF
  int32_t FStatusCode = -1;               // of FStatusLine; -1: no status line
  std::unique_ptr<TStringList> FHeaders;  // header lines as received, "Name: value"
  // The Content-Length header's value (ContentLengthValue); -1: no usable
  // length (absent, unreadable, negative, or a chunked body), also before
  // any response. Reset sets -1.
  int64_t FContentLength = -1;
  std::string FContentType;               // Content-Type before any ";", trimmed; raw server bytes
  std::string FTransferEncoding;          // trimmed; chunked in any case (IsChunked) is decoded
  std::unique_ptr<TByteBuffer> FRawBody;  // the body bytes as sent, at most FContentLength
  std::unique_ptr<TByteBuffer> FBody;     // FRawBody decoded (chunked, then gzip)
  std::string FCookieText;                // the Cookie line's value sent (or to be sent) to FHost
  // Bytes of an earlier body that this one continues (a 206 to FRangeFrom,
  // with a sink); 0 otherwise.
  int64_t FBodyOffset = 0;
  // The last fetch's outcome as one record: what its head says, how its
  // body ended (TBodyEnd::NoResponse when no exchange took place) and what
  // befell its connection (a time-out, TLS, a socket failure). The fields
  // above say the same where they overlap.
  TResponse FResponse;

  // ---- Events: raised on the thread that runs the fetch ----
  TVisitorNotifyEvent OnRequestSent;  // the request has been sent
  // Per body read: bytes of the raw body so far and FContentLength.
  // Exceptions are caught and dropped.
  TProgressEvent OnProgress;
  THeadersEvent OnHeaders;                 // the head is read; clear AcceptBody to skip the body
  TVisitorSocketErrorEvent OnSocketError;  // after the socket error is logged

  // ---- State of the fetch under way ----
  bool FBusy = false;  // true during an exchange; a fetch asked for then is refused
  std::unique_ptr<TSocketClient> FClient;
  std::string FUrl;
  // From the URL, without the port (an IPv6 address without brackets, a
  // name past ASCII as its A-label); sent as Host.
  std::string FHost;
  // "Basic " + base64 of the URL's user:password, percent-decoded; sent as
  // Authorization and masked in the log. Empty: the URL names no user.
  std::string FAuthorization;
  int32_t FPort = 0;
  std::string FRequestPath;  // path and query, as given
  bool FSecure = false;      // the URL asked for https: TLS, 443 by default
  uint8_t FMethod = rmGet;   // a TRequestMethod
  std::string FFormData;     // FPostData as sent for kFormUrlEncoded

 private:
  void LogFailure(const char* Phrase);
  // The results of a fetch as before any exchange.
  void ClearResults();
  // What befell the connection into FResponse, once the fetch has ended.
  // Cut: the time-out that cut the fetch, if any.
  void EndTransport(TTransportFailure Cut);
  // The time-out that cut the fetch, if any: logged, FHasError set, and
  // the body's end when nothing else is to blame.
  TTransportFailure CutByTimeOut();
  // FReceiveTimeoutMs on the socket.
  void ApplyReceiveTimeout();
  // Points the socket at the host (or the proxy) and activates it, on a new
  // connection.
  void ConnectAndExchange();
  // On the proxy's plain connection: CONNECT to FHost:FPort, the proxy's
  // answer (bounded as a response head), then TLS with FHost inside the
  // tunnel. False, the connection closed and FHasError set, when the proxy
  // refuses (non-2xx, logged with its status line) or TLS fails.
  bool OpenTunnel();

  // ---- The origin (visitor_origin.cpp) ----
  // FHost as the Host line and the log give it: an IPv6 address in brackets.
  std::string HostForm() const;

  // ---- The kept connection (visitor_kept.cpp) ----
  // What a connection for this fetch goes to: a kept one serves a fetch of
  // the same key only.
  struct TConnectionKey {
    std::string Scheme;
    std::string Host;
    int32_t Port = 0;
    TProxySettings Proxy;
    std::string Trust;  // TTlsTrust::Key(): a connection is used only under the setting it was made with
    bool operator==(const TConnectionKey& Other) const {
      return Scheme == Other.Scheme && Host == Other.Host && Port == Other.Port && Trust == Other.Trust &&
             Proxy.Enabled == Other.Proxy.Enabled &&
             (!Proxy.Enabled || (Proxy.Host == Other.Proxy.Host && Proxy.Port == Other.Proxy.Port));
    }
  };
  TConnectionKey KeyOfFetch() const;
  // The exchange over the kept connection, or, when it has been closed or
  // was gone before the answer, none: the results as before any exchange.
  // True when the exchange ran over it.
  bool ExchangeOverKept();
  // Runs the exchange over the kept connection. False when it was gone
  // before the first byte of the answer: nothing of it is in the results.
  bool SendOverKept();
  // The connection may stay open after this exchange.
  bool MayKeep(const TBodyFacts& Facts) const;
  // A body not read (a redirect followed, a status refused): read and
  // dropped when its end is known and it is small, so that the connection
  // can stay open. True when it was.
  bool DrainBody();

  // ---- HTTP/2 (visitor_h2.cpp) ----
  enum class TH2Outcome : uint8_t { Done, Unprocessed, Lost };
  // The pool's key of this fetch's connection.
  std::string H2Key() const;
  // BuildRequest's head as HTTP/2 fields: pseudo-fields first, names in
  // lower case, no connection-specific field, Host as :authority.
  TH2Fields H2Head();
  // The fetch over the pool's connection; false when the host speaks
  // HTTP/1.1 and the fetch is still to be made.
  bool FetchOverH2();
  // One stream: Done with the results set, or nothing of it in them when
  // the connection took none of it or (MayRetryLost) was lost before its
  // answer.
  TH2Outcome ExchangeOverH2(TH2Connection& Connection, bool MayRetryLost);
  // The request head in the log, the authorization's value hidden.
  void LogH2Head(const TH2Fields& Head);
  // The stream's head as the answer: status, header lines, their reading.
  void TakeH2Head(TH2Stream& Stream, bool Logging, TBodyFacts& Facts);
  void ReadH2Body(TH2Connection& Connection, TH2Stream& Stream, std::chrono::steady_clock::time_point Until,
                  TBodyFacts& Facts);
  // A stream ended by a fault: logged and into the results.
  void EndH2Stream(TH2Connection& Connection, const TH2Stream& Stream, TH2Connection::TEvent Event,
                   TBodyFacts& Facts);
  // A socket of the visitor's own, its events on the visitor.
  std::unique_ptr<TSocketClient> MakeClient();

  // ---- The exchange's steps, in order (exchange.cpp but where named) ----
  // The request head (logged masked) and a POST's data (visitor_request.cpp).
  void SendRequest();
  // The status line and the header lines within their bounds, then
  // ParseHeaders; interim heads (1xx) before them are read within the
  // same bounds and dropped. False when the head went past a bound or is
  // a 101: nothing of it is used.
  bool ReadHead(TBodyFacts& Facts);
  // Closes the connection; a failure of the close loses nothing read.
  void Close();
  // How the body ended into FResponse, the length check, the closing line.
  void EndExchange(TBodyFacts& Facts);

  // ---- The body reader (visitor_body.cpp) ----
  // The body's start over HTTP/1.1 and HTTP/2 alike: the raw and decoded
  // bodies emptied, the owner's sink (else Memory, over them) started, a
  // body it will not hold refused by its length, the first progress report.
  IBodySink& OpenBody(TMemoryBody& Memory, bool HeadUsable, TBodyFacts& Facts);
  // The sink's start for this exchange: Begin, or Resume for the part of a
  // Range asked for; a 206 that is not that part or a 416 is not read.
  void StartBody(IBodySink& Sink, bool HeadUsable, TBodyFacts& Facts);
  // The one body loop: reads the raw body within its length and feeds it
  // to Sink through TBodyPipe, decoding on the way unless Memory, which
  // is Sink, keeps it whole and decodes it once it has ended.
  void ReadBody(IBodySink& Sink, TMemoryBody* Memory, TBodyFacts& Facts);
  struct TBodyRead;
  // What a read of the body leaves: another read, the body's end (by its
  // length, the close or a failure), or a cut by the sink.
  enum class TBodyStep : uint8_t { More, Ended, Cut };
  // The buffer and the pipe; false, a reading error, when they cannot be had.
  bool OpenBodyRead(TBodyRead& Read, IBodySink& Sink, TBodyFacts& Facts);
  TBodyStep ReadBodyPiece(TBodyRead& Read, TBodyFacts& Facts);
  // Within the announced length and the rate limit.
  int32_t ReadSizeNow(const TBodyRead& Read) const;
  // Of Count bytes read, those up to a chunked body's end.
  int32_t WithinChunkedEnd(TBodyRead& Read, int32_t Count);
  // Counts Count bytes read and feeds them on; false when the sink cut them.
  bool TakeBodyBytes(TBodyRead& Read, int32_t Count);
  // The body was read to the end its head gives, and no byte past it.
  bool BodyEndedAsItsHeadSays(const TBodyRead& Read) const;
  // The end of decoding, and the decoding error if any.
  void FinishBody(TBodyRead& Read, TBodyFacts& Facts);
  void CutBody(const TBodyPipe& Pipe, TBodyFacts& Facts);
  void RefuseWrite(TBodyFacts& Facts);

  // True while the exchange closes its connection, the response read.
  bool closing_ = false;
  // The first socket error code of the fetch (an errno value); 0: none.
  int32_t socket_error_ = 0;
  // FKeepAlive: where the connection kept open goes; none when closed.
  std::optional<TConnectionKey> kept_;
  // The exchange runs over a kept connection: one that finds it gone
  // before any byte of the answer sets gone_ and leaves the rest undone.
  bool reusing_ = false;
  bool gone_ = false;
  // The receive time-out ApplyReceiveTimeout last gave the socket: a kept
  // connection has it still, as every new one gets it once it is made.
  int32_t applied_timeout_ms_ = -1;
  // FKeepAlive: the body was read to the end its head gives (its length,
  // its last chunk, or none at all), and no byte past it.
  bool body_ended_ = false;
  // A socket failure during this exchange's body cleared FRawBody: what is
  // left to decode is none.
  bool raw_dropped_ = false;
  // Set by Prepare when the URL cannot be fetched as it stands (a port that
  // is no number from 1 to 65535, a host name that is no valid IDN): the
  // log line Connect refuses it with.
  std::string url_error_;
  // HTTP/2: the answer is one (header names in lower case); the connect
  // that offered "h2" reached the exchange, and the server chose it; the
  // stream was cut by FMaxTimeMs; when the fetch began.
  bool h2_ = false;
  bool h2_offer_answered_ = false;
  bool h2_agreed_ = false;
  bool h2_deadline_reached_ = false;
  std::chrono::steady_clock::time_point h2_started_;
};

}  // namespace pixreel
