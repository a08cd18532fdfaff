#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/http/h2_connection.h"

namespace pixreel {

// The HTTP/2 connections of a run, by what they go to (scheme, host, port,
// trust), shared by its visitors: a request goes on a connection of its
// key that takes new streams, the least busy one, until all of them run
// as many streams as their servers allow; then a new connection is made,
// up to MaxConnections a key, and past that the least busy one queues it.
// Of a key no connection is known for yet, one visitor connects while the
// others wait for what it finds. Safe to call from several threads.
class TH2Pool {
 public:
  // MaxConnections <= 0: one a key.
  explicit TH2Pool(int32_t MaxConnections) : max_connections_(MaxConnections > 0 ? MaxConnections : 1) {}

  struct TLease {
    std::shared_ptr<TH2Connection> Connection;  // set: a stream goes on it
    bool Open = false;                          // the caller connects, then calls Opened
    bool Http1 = false;                         // the server chose HTTP/1.1 here: no HTTP/2
  };
  // Host: the key's, for SpeaksH2.
  TLease Acquire(const std::string& Key, const std::string& Host);
  // After Open: the connection made (null: none, or not HTTP/2), and
  // whether the server chose HTTP/1.1.
  void Opened(const std::string& Key, std::shared_ptr<TH2Connection> Connection, bool Http1);
  // Host has a connection here that takes new streams.
  bool SpeaksH2(const std::string& Host);
  // Every connection closes once its streams have ended.
  void Clear();

 private:
  struct TKeyState {
    std::vector<std::shared_ptr<TH2Connection>> connections;
    int32_t opening = 0;
    bool http1 = false;
    std::string host;
  };
  const int32_t max_connections_;
  std::mutex mu_;
  std::condition_variable opened_;
  std::map<std::string, TKeyState> keys_;
};

}  // namespace pixreel
