#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pixreel {

// The connections of a run per host: those of tries under way, and with
// --keep-alive those the workers keep open for a next request, each kept
// one counted for its host until its worker uses it, replaces it or closes
// it. Workers are told by their index.
class THostLedger {
 public:
  // A run of Workers begins: nothing open, nothing kept.
  void Reset(int32_t Workers);
  // A try opens (or uses) a connection to Host.
  void Open(const std::string& Host);
  // A try's connection to Host is done with.
  void Close(const std::string& Host);
  // Worker keeps its connection to Host open past the try.
  void Keep(int32_t Worker, const std::string& Host);
  // Worker's kept connection is counted no longer (used, replaced or
  // closed); nothing when it keeps none.
  void ForgetKept(int32_t Worker);
  // No worker keeps a connection (they were closed); the counts of tries
  // stay.
  void ForgetAllKept();
  // Nothing is open any more (the run ended with an error).
  void Clear() { open_.clear(); }
  // The host Worker keeps a connection to; empty: none.
  const std::string& KeptBy(int32_t Worker) const { return kept_[static_cast<size_t>(Worker)]; }
  // A connection to Host is open: under way, or kept.
  bool AnyOpen(const std::string& Host) const { return open_.contains(Host); }
  // Fewer than Cap connections to Host are open.
  bool HasRoom(const std::string& Host, int32_t Cap) const;

 private:
  std::map<std::string, int32_t> open_;
  std::vector<std::string> kept_;  // per worker
};

}  // namespace pixreel
