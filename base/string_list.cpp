/*
 * Keeps the vector of lines and, for an indexed list, the hash of names in step. Add and Delete
 * update both, while SetValue goes through them or overwrites a line whose key stays the same.
 * Look-ups subtract base_ from the stored number to get a position; without an index they scan the
 * lines.
 */
#include "base/string_list.h"

#include "base/text.h"

namespace pixreel {

std::string TStringList::Name(size_t i) const {
  const std::string& line = lines_[i];
  size_t p = line.find(separator_);
  return p == std::string::npos ? line : line.substr(0, p);
}

std::string TStringList::ValueFromIndex(size_t i) const {
  const std::string& line = lines_[i];
  size_t p = line.find(separator_);
  return p == std::string::npos ? std::string() : line.substr(p + 1);
}

bool TStringList::Key(const std::string& line, std::string& key) const {
  size_t p = line.find(separator_);
  if (p == std::string::npos) return false;
  key = LowerAscii(std::string_view(line).substr(0, p));
  return true;
}

void TStringList::IndexLine(size_t i) {
  std::string key;
  if (!Key(lines_[i], key)) return;
  if (!index_.try_emplace(std::move(key), static_cast<int64_t>(i) + base_).second) duplicates_ = true;
}

void TStringList::Reindex() {
  index_.clear();
  base_ = 0;
  duplicates_ = false;
  if (!indexed_) return;
  for (size_t i = 0; i < lines_.size(); ++i) IndexLine(i);
}

void TStringList::Add(std::string line) {
  lines_.push_back(std::move(line));
  if (indexed_) IndexLine(lines_.size() - 1);
}

void TStringList::Delete(size_t i) {
  // Taken out before the erase, because its key is still needed to drop the hash entry.
  std::string removed = std::move(lines_[i]);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
  if (!indexed_) return;
  // A later line of the same name may now be the first, and the hash holds no trace of it.
  if (duplicates_) {
    Reindex();
    return;
  }
  std::string key;
  if (Key(removed, key)) index_.erase(key);
  if (i == 0) {
    ++base_;
    return;
  }
  for (size_t j = i; j < lines_.size(); ++j)
    if (Key(lines_[j], key)) --index_[key];
}

void TStringList::Clear() {
  lines_.clear();
  Reindex();
}

long TStringList::IndexOfName(std::string_view name) const {
  if (indexed_) {
    auto it = index_.find(LowerAscii(name));
    return it == index_.end() ? -1 : static_cast<long>(it->second - base_);
  }
  // A line without a separator never matches, although Name returns it whole; the index leaves
  // such lines out too.
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view line = lines_[i];
    size_t p = line.find(separator_);
    if (p != std::string_view::npos && SameTextAscii(line.substr(0, p), name)) return static_cast<long>(i);
  }
  return -1;
}

long TStringList::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (SameTextAscii(lines_[i], text)) return static_cast<long>(i);
  return -1;
}

std::string TStringList::Value(std::string_view name) const {
  long i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(static_cast<size_t>(i));
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  long i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(static_cast<size_t>(i));
    return;
  }
  std::string line(name);
  line += separator_;
  line += value;
  if (i >= 0)
    lines_[static_cast<size_t>(i)] = std::move(line);  // same name, same key
  else
    Add(std::move(line));
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

}  // namespace pixreel
