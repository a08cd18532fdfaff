#pragma once
// Receive with recv(2) flags over a connection with bytes already read
// ahead: one table for plain TCP and TLS alike.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "sockets/socket_client.h"
#include "support/loopback_server.h"

namespace pixreel::test {

// Each case connects to a fresh server (over TLS with `tls`) that sends
// "hello world" in two pieces, so that the read-ahead may hold the first
// while the second is on its way. "he" is taken first, which reads ahead;
// then the flagged Receive runs, then the rest is taken. CaFile: the CA
// the TLS client trusts.
inline void CheckReceiveFlags(const TlsIdentity* tls, const std::string& CaFile = {}) {
  const std::string sent = "hello world";
  struct Case {
    const char* name;
    int flags;
    int32_t size;
    bool drain_first;   // the flagged read finds nothing pending
    std::string want;   // its bytes; the result is their count
    int32_t error = 0;  // or: it fails with this error
  };
  const Case cases[] = {
      {"a peek shows the pending bytes and leaves them", MSG_PEEK, 3, false, "llo"},
      {"dontwait takes the bytes read ahead", MSG_DONTWAIT, 3, false, "llo"},
      {"waitall takes the read-ahead, then waits for the rest", MSG_WAITALL, 9, false, "llo world"},
      {"dontwait with nothing pending fails at once", MSG_DONTWAIT, 3, true, "", EAGAIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LoopbackServer> server =
        tls ? std::make_unique<LoopbackServer>(*tls) : std::make_unique<LoopbackServer>();
    server->Play(Script().NoRequestRead().SendInPieces(sent, 6, 50).StaySilent(30000));
    TSocketClient client;
    std::vector<int32_t> errors;
    int notified = 0;
    client.OnError = [&](TBaseSocket*, int32_t& code) { errors.push_back(code); };
    client.OnReceive = [&](TBaseSocket*, void*, int32_t&) { ++notified; };
    if (tls) client.SetTlsServerName("localhost");
    client.FTlsTrust.FCaFile = CaFile;
    client.SetRemoteHost("127.0.0.1");
    client.SetRemotePort(std::to_string(server->Port()));
    client.Activate();
    ASSERT_TRUE(client.Connected());

    std::string taken;
    char buf[64];
    auto take_until = [&](size_t total) {
      for (int i = 0; i < 100 && taken.size() < total && client.WaitReadable(5000); ++i) {
        int32_t n = client.Receive(buf, static_cast<int32_t>(total - taken.size()));
        if (n <= 0) break;
        taken.append(buf, static_cast<size_t>(n));
      }
    };
    take_until(c.drain_first ? sent.size() : 2);
    const int64_t before = client.FTotalReceived;
    const int notified_before = notified;

    int32_t n = client.Receive(buf, c.size, c.flags);
    if (c.error != 0) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(errors, std::vector<int32_t>{c.error});
      EXPECT_EQ(notified, notified_before);
      continue;
    }
    ASSERT_EQ(n, static_cast<int32_t>(c.want.size()));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.want);
    EXPECT_EQ(notified, notified_before + 1);  // a peek too raises OnReceive
    EXPECT_EQ(client.FTotalReceived, before + n);
    if (!(c.flags & MSG_PEEK)) taken += c.want;
    take_until(sent.size());
    EXPECT_EQ(taken, sent);  // nothing skipped, nothing taken twice
    EXPECT_TRUE(errors.empty());
  }
}

}  // namespace pixreel::test
