#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace pixreel {

// Empty -> "0.0.0.0"; a text inet_addr takes, unchanged; else the first
// IPv4 address of the name as dotted text, or "" when the lookup fails (a
// blocking lookup).
[[nodiscard]] std::string ResolveIpv4Host(const std::string& Host);
// Empty -> 0; a service name (for Protocol, or any when null) -> its port;
// else the text as an integer, throwing EConvertError when it is none.
[[nodiscard]] int32_t ResolvePortText(const std::string& Port, const char* Protocol);

// Where a client connects: its host and port texts made into one socket
// address. The host's first IPv4 address (ResolveIpv4Host), else its first
// IPv6 one; an IPv6 literal, in brackets or not, is taken as it is. The port
// is the low 16 bits of ResolvePortText.
class TPeerAddress {
 public:
  // Blocking lookups, the host's first. A port that is neither a number nor
  // a service name throws EConvertError, found host or not.
  [[nodiscard]] static TPeerAddress Find(const std::string& Host, const std::string& Port);

  // The host has an address.
  [[nodiscard]] bool Found() const { return storage_.ss_family != AF_UNSPEC; }
  [[nodiscard]] bool Ipv6() const { return storage_.ss_family == AF_INET6; }
  // 0.0.0.0 or ::, which name no peer: Linux would take a connect to them
  // as one to this machine, where the original platform fails it.
  [[nodiscard]] bool Unspecified() const;

  // For connect(2).
  [[nodiscard]] const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  [[nodiscard]] socklen_t Length() const;

 private:
  sockaddr_storage storage_{};
};

}  // namespace pixreel
