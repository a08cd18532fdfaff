/*
 * Turns host and port texts into one socket address, preferring IPv4 for names. Find tries an IPv6
 * literal, then ResolveIpv4Host, then an IPv6 lookup, each only when the steps before it gave
 * nothing. The port is resolved afterwards, whatever became of the host, and a failed search
 * leaves the address family unspecified.
 */
#include "sockets/peer_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include "base/convert_error.h"
#include "base/host_name.h"
#include "base/int_reader.h"

namespace pixreel {

namespace {

// An IPv6 address as text, in brackets or not.
bool ParseIpv6(const std::string& host, in6_addr& out) {
  const std::string text(Unbracketed(host));
  return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

// The first IPv6 address of a name; false when it has none.
bool ResolveIpv6(const std::string& host, in6_addr& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  // The list belongs to getaddrinfo, so the address is copied out before the list is freed.
  out = reinterpret_cast<const sockaddr_in6*>(res->ai_addr)->sin6_addr;
  ::freeaddrinfo(res);
  return true;
}

}  // namespace

std::string ResolveIpv4Host(const std::string& Host) {
  if (Host.empty()) return "0.0.0.0";
  // Shorthand such as 127.1 passes here too and is returned as written; Find runs inet_addr on it
  // again.
  if (::inet_addr(Host.c_str()) != INADDR_NONE) return Host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(Host.c_str(), nullptr, &hints, &res) != 0 || !res) return "";
  const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  // s_addr is in network order, so its bytes in memory already stand in dotted order on any host.
  const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
  std::string text = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                     std::to_string(b[3]);
  ::freeaddrinfo(res);
  return text;
}

int32_t ResolvePortText(const std::string& Port, const char* Protocol) {
  if (Port.empty()) return 0;
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  // Service names are never all digits: a number needs no lookup, which
  // would read the services database on every connection.
  const bool digits = Port.find_first_not_of("0123456789") == std::string::npos;
  // An unknown name can give 0 with found left null, so both are checked.
  if (!digits && ::getservbyname_r(Port.c_str(), Protocol, &entry, scratch, sizeof scratch, &found) == 0 &&
      found)
    return ntohs(static_cast<uint16_t>(found->s_port));
  auto v = ReadInt32(Port);
  if (!v) throw EConvertError("'" + Port + "' is not a valid integer value");
  return *v;
}

TPeerAddress TPeerAddress::Find(const std::string& Host, const std::string& Port) {
  TPeerAddress peer;
  in6_addr a6{};
  std::string resolved;
  const bool literal6 = ParseIpv6(Host, a6);
  if (!literal6) resolved = ResolveIpv4Host(Host);
  // Not found: not the broadcast address inet_addr makes of "".
  const bool found = literal6 || !resolved.empty() || ResolveIpv6(Host, a6);
  // The mask wraps numbers outside the port range: 65616 becomes 80 and -1 becomes 65535.
  const uint16_t port = htons(static_cast<uint16_t>(ResolvePortText(Port, nullptr) & 0xFFFF));
  // With resolved empty, a6 holds the address, from the literal or from the lookup.
  if (found && resolved.empty()) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(peer.storage_);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = a6;
    in6.sin6_port = port;
  } else if (found) {
    auto& in = reinterpret_cast<sockaddr_in&>(peer.storage_);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = ::inet_addr(resolved.c_str());
    in.sin_port = port;
  }
  return peer;
}

// True for an empty host as well, since ResolveIpv4Host makes it 0.0.0.0.
bool TPeerAddress::Unspecified() const {
  if (Ipv6()) return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(storage_).sin6_addr);
  return reinterpret_cast<const sockaddr_in&>(storage_).sin_addr.s_addr == htonl(INADDR_ANY);
}

socklen_t TPeerAddress::Length() const { return Ipv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

}  // namespace pixreel
