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

long TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view line = lines_[i];
    size_t p = line.find(separator_);
    if (p != std::string_view::npos && SameTextAscii(line.substr(0, p), name))
      return static_cast<long>(i);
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
    lines_[static_cast<size_t>(i)] = std::move(line);
  else
    lines_.push_back(std::move(line));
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
