#include "sockets/tls_session.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "sockets/tls_session_cache.h"

namespace pixreel {

namespace {

// The words that lead a refused certificate's failure.
constexpr const char* kExpired = "certificate expired";
constexpr const char* kMismatch = "host name mismatch";
constexpr const char* kUntrusted = "untrusted certificate";
constexpr const char* kRejected = "certificate rejected";
// The longest a handshake waits for another connection's first one.
constexpr int kFirstWaitMs = 3000;

// What the socket BIO works on: the descriptor, and whether a read may
// wait for the kernel.
struct BioState {
  int fd = -1;
  bool dont_wait = false;
};

BioState* State(BIO* b) { return static_cast<BioState*>(BIO_get_data(b)); }

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a
// closed peer; this one sends with MSG_NOSIGNAL and restarts after signals.
int BioWrite(BIO* b, const char* data, int len) {
  int fd = State(b)->fd;
  for (;;) {
    ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -1;
  }
}

int BioRead(BIO* b, char* data, int len) {
  BioState* state = State(b);
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t n = ::recv(state->fd, data, static_cast<size_t>(len), state->dont_wait ? MSG_DONTWAIT : 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // Only a read that was told not to wait may be tried again; a blocking
    // one that gives up has met the receive time-out.
    if (state->dont_wait && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
    return -1;
  }
}

long BioCtrl(BIO* b, int cmd, long num, void* ptr) {
  switch (cmd) {
    case BIO_C_GET_FD:
      (void)num;
      if (ptr) *static_cast<int*>(ptr) = State(b)->fd;
      return State(b)->fd;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// Where a connection's new sessions go: its cache and peer, held by the
// connection (see NewSession).
struct SessionHome {
  std::shared_ptr<TTlsSessionCache> cache;
  std::string peer;
};

int HomeIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// A session the server has made: after the handshake for TLS 1.2, on a read
// after it for TLS 1.3 (its tickets come once the handshake is over). The
// cache gets a copy: the connection goes on changing its own (OpenSSL
// marks it spent when the connection is freed unclosed, say), on its own
// thread.
int NewSession(SSL* ssl, SSL_SESSION* session) {
  auto* home = static_cast<SessionHome*>(SSL_get_ex_data(ssl, HomeIndex()));
  if (home && home->cache) home->cache->Put(home->peer, SSL_SESSION_dup(session));
  return 0;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "pixreel socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    return m;
  }();
  return method;
}

// OpenSSL 3.0 fills a certificate's cached extensions on its first use and
// later reads them without a lock, and the certificates of the trust store
// are shared by every handshake. Every answer the store gives a chain is
// therefore filled under this lock before the handshake sees it: a
// certificate looked up in a hashed folder enters the store in the middle
// of some handshake, and those of a CA file are filled on first use too.
std::mutex& StoreMutex() {
  static std::mutex mu;
  return mu;
}

int GetIssuer(X509** Issuer, X509_STORE_CTX* Ctx, X509* Cert) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  const int found = X509_STORE_CTX_get1_issuer(Issuer, Ctx, Cert);
  if (found == 1 && *Issuer) (void)X509_check_purpose(*Issuer, -1, 0);
  return found;
}

STACK_OF(X509) * LookupCerts(X509_STORE_CTX* Ctx, const X509_NAME* Name) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  STACK_OF(X509)* certs = X509_STORE_CTX_get1_certs(Ctx, Name);
  for (int i = 0; i < sk_X509_num(certs); ++i) (void)X509_check_purpose(sk_X509_value(certs, i), -1, 0);
  return certs;
}

// True when both name one file (links followed); false when either is missing.
bool SameFile(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  return a && b && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The system's trust store: OpenSSL's default folder of certificates under
// their subject hash names (SSL_CERT_DIR, else OpenSSL's own), looked up as
// a chain needs one. The default paths would also read the system's bundle
// of the same certificates whole, which costs a run tens of milliseconds.
// A bundle SSL_CERT_FILE names is read all the same when it is another file
// than that one: the user's own trust.
void AddSystemStore(X509_STORE* store) {
  X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (folder) (void)X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
  const char* named = std::getenv(X509_get_default_cert_file_env());
  if (named && *named && !SameFile(named, X509_get_default_cert_file()))
    (void)X509_STORE_load_file(store, named);
  ERR_clear_error();
}

// Loading the trust store costs milliseconds: one context per trust
// setting, shared by every connection.
SSL_CTX* Context(const TTlsTrust& trust, std::string* error) {
  struct FreeContext {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<SSL_CTX, FreeContext>> contexts;
  std::lock_guard<std::mutex> lock(mu);
  const std::string key = trust.Key();
  if (auto it = contexts.find(key); it != contexts.end()) return it->second.get();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    *error = "handshake failed (no TLS context)";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Read records in large pieces instead of two system calls per record;
  // readiness then decrypts what has arrived instead of asking the socket.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, size_t{64} * 1024);
  // Sessions are kept per run and per peer (TTlsSessionCache), never in
  // the context, which outlives runs and knows no peer.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, NewSession);
  if (trust.FInsecure) {
    // Asked for by the user: any certificate goes, and no trust is loaded.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    contexts.emplace(key, std::unique_ptr<SSL_CTX, FreeContext>(ctx));
    return ctx;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509_STORE_set_get_issuer(store, GetIssuer);
  X509_STORE_set_lookup_certs(store, LookupCerts);
  AddSystemStore(store);
  const char* ca_file = trust.FCaFile.empty() ? nullptr : trust.FCaFile.c_str();
  const char* ca_path = trust.FCaPath.empty() ? nullptr : trust.FCaPath.c_str();
  if ((ca_file || ca_path) && SSL_CTX_load_verify_locations(ctx, ca_file, ca_path) != 1) {
    ERR_clear_error();
    SSL_CTX_free(ctx);
    *error = std::string(kUntrusted) + " (cannot read the CA " + std::string(ca_file ? "file " : "folder ") +
             (ca_file ? trust.FCaFile : trust.FCaPath) + ")";
    return nullptr;
  }
  contexts.emplace(key, std::unique_ptr<SSL_CTX, FreeContext>(ctx));
  return ctx;
}

bool IsIpv4(const std::string& host) {
  in_addr a{};
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

std::string VerifyFailure(long code) {
  const std::string detail = X509_verify_cert_error_string(code);
  const char* words = kRejected;
  switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      words = kExpired;
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      words = kMismatch;
      break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      words = kUntrusted;
      break;
    default:
      break;
  }
  return std::string(words) + " (" + detail + ")";
}

// Why the handshake on Ssl failed, once SSL_connect has refused.
std::string HandshakeFailure(SSL* Ssl) {
  const long verify = SSL_get_verify_result(Ssl);
  if (verify != X509_V_OK) return VerifyFailure(verify);
  const unsigned long e = ERR_peek_last_error();
  char text[256] = "the peer closed the connection";
  if (e) ERR_error_string_n(e, text, sizeof text);
  return std::string("handshake failed (") + text + ")";
}

// RFC 6066 section 3: no IP literal as a server name; the address is
// checked instead. Insecure checks neither.
void NamePeer(SSL* Ssl, const std::string& Host, const TTlsTrust& Trust) {
  if (IsIpv4(Host)) {
    if (!Trust.FInsecure) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Ssl), Host.c_str());
  } else {
    SSL_set_tlsext_host_name(Ssl, Host.c_str());
    if (!Trust.FInsecure) {
      SSL_set1_host(Ssl, Host.c_str());
      SSL_set_hostflags(Ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
  }
}

// Ssl reads and writes the socket Fd through State; false when no BIO
// could be made.
bool AttachSocket(SSL* Ssl, BioState& State, int Fd) {
  BIO* bio = BIO_new(SocketMethod());
  if (!bio) return false;
  State.fd = Fd;
  BIO_set_data(bio, &State);
  BIO_set_init(bio, 1);
  SSL_set_bio(Ssl, bio, bio);
  return true;
}

struct FreeSession {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using TSessionHold = std::unique_ptr<SSL_SESSION, FreeSession>;

// The session Home keeps for its peer, taken out of the cache, with a copy
// of it set on Ssl to resume; null when none is kept. It is held through
// the handshake, so that a refused one is dropped and no other; the
// connection resumes a copy of its own, for the reason NewSession gives.
TSessionHold OfferKept(SSL* Ssl, SessionHome& Home) {
  TSessionHold offered(Home.cache->Take(Home.peer));
  const TSessionHold own(offered ? SSL_SESSION_dup(offered.get()) : nullptr);
  if (own) (void)SSL_set_session(Ssl, own.get());
  return offered;
}

}  // namespace

struct TTlsSession::Impl {
  SSL* ssl = nullptr;
  BioState bio;
  SessionHome home;
  uint64_t first = 0;  // this connection makes the peer's first full handshake (AwaitFirst)
  bool closed = false;
  bool peer_closed = false;  // its close notification came, or plain EOF
  void EndFirst() {
    if (first) home.cache->EndFirst(home.peer, first);
    first = 0;
  }
  ~Impl() {
    EndFirst();
    if (ssl) SSL_free(ssl);
  }
};

bool IsVerifyFailure(std::string_view Failure) {
  for (const std::string_view words : {kExpired, kMismatch, kUntrusted, kRejected})
    if (Failure.starts_with(words)) return true;
  return false;
}

TTlsSession::TTlsSession() : impl_(std::make_unique<Impl>()) {}
TTlsSession::~TTlsSession() = default;

bool TTlsSession::Handshake(int Fd, const std::string& Host, const std::string& Port, const TTlsTrust& Trust,
                            std::shared_ptr<TTlsSessionCache> Sessions, int LimitMs) {
  SSL_CTX* ctx = Context(Trust, &failure_);
  if (!ctx) return false;
  SSL* ssl = SSL_new(ctx);
  if (!ssl) {
    failure_ = "handshake failed (no TLS session)";
    return false;
  }
  impl_->ssl = ssl;
  TSessionHold offered;
  if (Sessions) {
    impl_->home = {std::move(Sessions),
                   TTlsSessionCache::PeerKey(Host, Port, Trust) + (offer_h2_ ? "\nh2" : "")};
    SSL_set_ex_data(ssl, HomeIndex(), &impl_->home);
    LimitMs = AwaitFirstHandshake(LimitMs);
    offered = OfferKept(ssl, impl_->home);
  }
  timeval limit{LimitMs / 1000, suseconds_t{LimitMs % 1000} * 1000};
  (void)::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!AttachSocket(ssl, impl_->bio, Fd)) {
    impl_->EndFirst();
    failure_ = "handshake failed (no TLS session)";
    return false;
  }
  NamePeer(ssl, Host, Trust);
  if (offer_h2_) {
    static constexpr unsigned char kProtocols[] = "\x02h2\x08http/1.1";
    (void)SSL_set_alpn_protos(ssl, kProtocols, sizeof kProtocols - 1);
  }
  ERR_clear_error();
  if (SSL_connect(ssl) == 1) {
    const unsigned char* chosen = nullptr;
    unsigned int chosen_length = 0;
    SSL_get0_alpn_selected(ssl, &chosen, &chosen_length);
    if (chosen) alpn_.assign(reinterpret_cast<const char*>(chosen), chosen_length);
    // Refused: the peer has forgotten it, so no later connection offers it.
    if (offered && SSL_session_reused(ssl) != 1) impl_->home.cache->Drop(impl_->home.peer, offered.get());
    return true;
  }
  failure_ = HandshakeFailure(ssl);
  ERR_clear_error();
  impl_->EndFirst();
  return false;
}

int TTlsSession::AwaitFirstHandshake(int LimitMs) {
  // Parallel first connections to a peer: one full handshake, which the
  // others wait for and resume, each full one costing milliseconds of CPU.
  const auto start = std::chrono::steady_clock::now();
  const auto wait = std::chrono::milliseconds(std::min(LimitMs / 2, kFirstWaitMs));
  impl_->first = impl_->home.cache->AwaitFirst(impl_->home.peer, start + wait);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return std::max(1, LimitMs - static_cast<int>(waited.count()));
}

int TTlsSession::Read(void* Buf, int Size, bool Wait) { return Take(Buf, Size, Wait, false); }

int TTlsSession::Peek(void* Buf, int Size, bool Wait) { return Take(Buf, Size, Wait, true); }

bool TTlsSession::HasData() const { return impl_->ssl && SSL_pending(impl_->ssl) > 0; }

bool TTlsSession::HasPending() const { return impl_->ssl && SSL_has_pending(impl_->ssl) == 1; }

bool TTlsSession::HoldsNothing() const { return impl_->ssl && !impl_->peer_closed && !HasPending(); }

int TTlsSession::Take(void* Buf, int Size, bool Wait, bool Peek) {
  if (!impl_->ssl) {
    errno = ENOTCONN;
    return -1;
  }
  if (impl_->peer_closed) return 0;
  ERR_clear_error();
  errno = 0;
  impl_->bio.dont_wait = !Wait;
  int n = Peek ? SSL_peek(impl_->ssl, Buf, Size) : SSL_read(impl_->ssl, Buf, Size);
  impl_->bio.dont_wait = false;
  if (n > 0) {
    // The server has answered: a session it gives comes before that, if
    // at all, so the connections waiting for it need wait no longer.
    impl_->EndFirst();
    return n;
  }
  int err = SSL_get_error(impl_->ssl, n);
  if (!Wait && (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)) {
    ERR_clear_error();
    errno = EAGAIN;
    return -1;
  }
  impl_->EndFirst();
  // The close notification, or a peer that closes without one: the body
  // ends like a plain close, and the length check tells what was lost.
  const bool eof =
      err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && errno == 0) ||
      (err == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
  if (eof) {
    ERR_clear_error();
    impl_->peer_closed = true;
    return 0;
  }
  if (err == SSL_ERROR_SSL) {
    ERR_clear_error();
    errno = EPROTO;
  }
  if (errno == 0) errno = EIO;
  return -1;
}

int TTlsSession::Write(const void* Buf, int Size) {
  if (!impl_->ssl) {
    errno = ENOTCONN;
    return -1;
  }
  if (Size == 0) return 0;
  ERR_clear_error();
  errno = 0;
  int n = SSL_write(impl_->ssl, Buf, Size);
  if (n > 0) return n;
  if (SSL_get_error(impl_->ssl, n) == SSL_ERROR_SSL) errno = EPROTO;
  ERR_clear_error();
  if (errno == 0) errno = EIO;
  return -1;
}

void TTlsSession::Close() {
  impl_->EndFirst();
  if (!impl_->ssl || impl_->closed) return;
  impl_->closed = true;
  // A peer that has closed, or is closing (its own notification or its FIN
  // is waiting), may be gone entirely: writing to it then only draws a
  // reset, which would fail the connection's shutdown.
  if (impl_->peer_closed) return;
  pollfd p{SSL_get_fd(impl_->ssl), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) return;
  ERR_clear_error();
  (void)SSL_shutdown(impl_->ssl);
  ERR_clear_error();
}

}  // namespace pixreel
