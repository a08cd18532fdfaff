#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace pixreel {

// The names a run has given its files, for the clash rule of
// TFileSink::Keep: for a name the run took, the clash number the next body
// of that name starts from, so that k bodies of one name (a template
// without {stamp}) cost k links, not k(k-1)/2. Only a
// hint: a name the run did not take (a file there before the run, one
// another program made) still fails its link and the next one is tried,
// and no name is ever replaced. Only the kRemembered names used last are
// kept, which bounds the memory: a name with {stamp} never comes back once
// its millisecond has passed, and one forgotten costs its failed links
// again, nothing worse. Used on one thread.
class TTakenNames {
 public:
  static constexpr size_t kRemembered = 4096;

  // The clash number (see ClashName) worth trying first for Name: one past
  // the last one the run took for it, or 0.
  int FirstToTry(const std::string& Name) const;
  // The run took ClashName(Name, Clash); Name becomes the newest, the
  // oldest is forgotten past kRemembered.
  void Took(const std::string& Name, int Clash);
  // Every name forgotten: a folder made anew holds none of them, and which
  // folders were made is not worth tracking.
  void Clear();
  size_t Size() const { return next_.size(); }

  // Links that found their name taken, over the run.
  void CountClash() { ++clashes_; }
  int64_t Clashes() const { return clashes_; }

 private:
  using TOrder = std::list<std::string>;  // the names, newest first
  TOrder order_;
  // The clash number to try next, and where the name is in order_.
  std::unordered_map<std::string, std::pair<int, TOrder::iterator>> next_;
  int64_t clashes_ = 0;
};

}  // namespace pixreel
