#pragma once
#include <algorithm>
#include <cstddef>
#include <string>

#include "sockets/socket_client.h"

namespace pixreel {

// Reads the lines of one response head within its bounds: 64 KiB a line
// (its CR LF included) and 1 MiB in all, counting every byte taken, zero
// bytes too, and the interim heads (1xx) before it among them, at most
// kMaxInterim of those. Past a bound the head is unusable and Usable()
// says so.
class THeadReader {
 public:
  static constexpr size_t kMaxLine = size_t{64} * 1024;
  static constexpr size_t kMaxHead = size_t{1024} * 1024;
  static constexpr int kMaxInterim = 16;

  explicit THeadReader(TBaseSocket& Socket) : socket_(Socket) {}

  // The next line without its CR LF; what came up to a bound when it is
  // reached.
  std::string Line() {
    TLineLimit limit{std::min(kMaxLine, left_)};
    std::string line = socket_.ReceiveLine("\r\n", &limit);
    left_ -= limit.Taken;
    if (limit.Reached) usable_ = false;
    return line;
  }
  // An interim head has been read and dropped: the lines that follow are
  // the next head's, within what is left of the bounds.
  void SkipInterim() {
    if (++interim_ > kMaxInterim) usable_ = false;
  }
  bool Usable() const { return usable_; }

 private:
  TBaseSocket& socket_;
  size_t left_ = kMaxHead;
  int interim_ = 0;
  bool usable_ = true;
};

}  // namespace pixreel
