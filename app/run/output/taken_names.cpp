/*
 * Keeps a hash map for the lookup and a list for the order of use, with one entry per name in
 * both.
 */
#include "app/run/output/taken_names.h"

namespace pixreel {

int TTakenNames::FirstToTry(const std::string& Name) const {
  const auto it = next_.find(Name);
  return it == next_.end() ? 0 : it->second.first;
}

void TTakenNames::Took(const std::string& Name, int Clash) {
  if (auto it = next_.find(Name); it != next_.end()) {
    it->second.first = Clash + 1;
    // splice moves the node itself, so the iterator kept in next_ stays valid.
    order_.splice(order_.begin(), order_, it->second.second);
    return;
  }
  order_.push_front(Name);
  next_.emplace(Name, std::make_pair(Clash + 1, order_.begin()));
  if (next_.size() > kRemembered) {
    // Erased first, since the key is read from the node that pop_back destroys.
    next_.erase(order_.back());
    order_.pop_back();
  }
}

void TTakenNames::Clear() {
  next_.clear();
  order_.clear();
}

}  // namespace pixreel
