#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pixreel {

// An ordered list of byte-string lines; a line is name + separator + value.
// Name look-ups ignore ASCII letter case and take the first match.
class TStringList {
 public:
  explicit TStringList(char separator = '=') : separator_(separator) {}

  char NameValueSeparator() const { return separator_; }
  void SetNameValueSeparator(char c) { separator_ = c; }

  size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](size_t i) const { return lines_[i]; }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Delete(size_t i) { lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i)); }
  void Clear() { lines_.clear(); }

  // Text before the first separator (the whole line when there is none).
  std::string Name(size_t i) const;
  // Text after the first separator (empty when there is none).
  std::string ValueFromIndex(size_t i) const;
  // Index of the first line whose name matches, or -1.
  long IndexOfName(std::string_view name) const;
  // Index of the first line equal to text ignoring case, or -1.
  long IndexOf(std::string_view text) const;
  std::string Value(std::string_view name) const;
  // A non-empty value replaces the line in place or appends one; an empty
  // value removes the line.
  void SetValue(std::string_view name, std::string_view value);
  // Every line followed by CR LF.
  std::string Text() const;

 private:
  char separator_;
  std::vector<std::string> lines_;
};

}  // namespace pixreel
