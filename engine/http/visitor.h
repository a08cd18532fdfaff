#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/byte_buffer.h"
#include "engine/http/proxy_settings.h"
#include "engine/http/room.h"
#include "base/root.h"
#include "base/split_url.h"
#include "base/string_list.h"
#include "sockets/socket_client.h"

namespace pixreel {

class TVisitor;
using TVisitorNotifyEvent = std::function<void(TVisitor* Sender)>;
using TProgressEvent = std::function<void(TVisitor* Sender, int64_t Received, int64_t ContentLength)>;
using THeadersEvent = std::function<void(TVisitor* Sender, bool& AcceptBody)>;
using TVisitorSocketErrorEvent = std::function<void(TVisitor* Sender, int32_t& SocketError)>;

inline constexpr const char* kFormUrlEncoded = "application/x-www-form-urlencoded";
inline constexpr const char* kMultipartFormData = "multipart/form-data";

// The HTTP/1.1 client: one URL at a time over a socket of its own, one
// connection per request. Results stay in the fields for the caller to read.
class TVisitor : public TRoot {
 public:
  TVisitor();
  ~TVisitor() override;

  std::string Get(const std::string& Url);
  std::string Post(const std::string& Url, const std::string& Data);
  // Get and Post without composing the body text, for callers that read
  // the results from the fields (a large binary body is costly as text).
  void Fetch(const std::string& Url);
  void FetchPost(const std::string& Url, const std::string& Data);
  void Reset();
  void SetReferer(const std::string& Value) { FReferer = Value; }
  void ResetContentType() { FRequestContentType = kFormUrlEncoded; }
  void Prepare(const std::string& Url);
  void Connect();
  static TBrowserAddress SplitUrl(const std::string& Url) { return pixreel::SplitUrl(Url); }

  void HandleConnect(TBaseSocket* Sender);
  void HandleSocketError(TBaseSocket* Sender, int32_t& SocketError);

  void DoRequestSent();
  void DoProgress(int64_t Received);
  void DoHeaders(bool& AcceptBody);

  // The exchange and its helpers.
  void Exchange();
  std::string BuildRequest();
  std::string RequestText() { return BuildRequest(); }
  void EncodeForm();
  void ParseHeaders();

  // Body decoding.
  bool DecodeChunked();
  bool Gunzip();
  std::string BodyText();

  bool FBusy = false;
  std::unique_ptr<TSocketClient> FClient;
  std::string FUrl;
  std::string FHost;
  int32_t FPort = 0;
  std::string FRequestPath;
  std::string FCookieText;
  std::unique_ptr<TRoom> FCookieJar;
  uint8_t FMethod = 0;  // 0 GET, 1 POST, 2 HEAD
  std::string FPostData;
  std::string FFormData;
  std::string FRequestContentType;
  std::string FReferer;
  std::string FUserAgent;
  TProxySettings FProxy;
  std::string FStatusLine;
  std::unique_ptr<TStringList> FHeaders;
  std::unique_ptr<TByteBuffer> FRawBody;
  std::string FContentType;
  std::string FTransferEncoding;
  std::unique_ptr<TByteBuffer> FBody;
  TVisitorNotifyEvent OnRequestSent;
  TProgressEvent OnProgress;
  int64_t FContentLength = 0;
  bool FHasError = false;
  THeadersEvent OnHeaders;
  // Body bytes the last exchange received, as sent: the run's test for a
  // short body. Reset zeroes it; unlike FRawBody, socket errors keep it.
  // Never more than a positive FContentLength: bytes past it are not read.
  int64_t FBodyBytesReceived = 0;
  // The URL of the last Prepare asked for https: TLS, port 443 by default.
  bool FSecure = false;
  TVisitorSocketErrorEvent OnSocketError;
  // The socket's receive time-out during an exchange, in ms. Tests lower it
  // to play a late answer without waiting as long.
  int32_t FReceiveTimeoutMs = 25000;

 private:
  void LogFailure(const char* Phrase);
  // Decodes FRawBody into FBody as the response's codings say. True when a
  // decoder stopped short of a clean end: the body is damaged.
  bool DecodeBody(bool Chunked, bool Gzip);

  // True while the exchange closes its connection, the response read.
  bool FClosing = false;
};

}  // namespace pixreel
