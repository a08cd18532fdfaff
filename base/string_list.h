#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pixreel {

// An ordered list of byte-string lines; a line is name + separator + value.
// Name look-ups ignore ASCII letter case and take the first match. An indexed
// list also keeps a hash of its names, so that a look-up, a replacement and
// an append cost constant time and removing the first line does too; other
// removals cost the lines after the removed one. Same results either way.
class TStringList {
 public:
  explicit TStringList(char separator = '=', bool indexed = false)
      : separator_(separator), indexed_(indexed) {}

  char NameValueSeparator() const { return separator_; }
  void SetNameValueSeparator(char c) {
    separator_ = c;
    Reindex();
  }

  size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](size_t i) const { return lines_[i]; }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Add(std::string line);
  void Delete(size_t i);
  void Clear();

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
  // The lower-cased name of a line, false for a line without separator.
  bool Key(const std::string& line, std::string& key) const;
  void IndexLine(size_t i);
  void Reindex();

  char separator_;
  std::vector<std::string> lines_;
  bool indexed_;
  // Lower-cased name -> line of its first occurrence, stored as position +
  // base_: removing the first line shifts every position by raising base_.
  std::unordered_map<std::string, int64_t> index_;
  int64_t base_ = 0;
  // Some name occurs twice (only Add makes that): a removal then rebuilds.
  bool duplicates_ = false;
};

}  // namespace pixreel
