#pragma once
// An input cut into fields at LF, so that a seed is readable text and a
// failing input shows its parts at a glance.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pixreel::fuzz {

// The first Count - 1 fields end at an LF; the last one takes the rest, LFs
// and all. Fields the input does not reach are empty.
inline std::vector<std::string> InputFields(const uint8_t* data, size_t size, size_t Count) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  while (fields.size() + 1 < Count) {
    const size_t lf = text.find('\n');
    fields.emplace_back(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  fields.emplace_back(text);
  return fields;
}

// Every line of the input (the last one without its LF, if it has none).
inline std::vector<std::string> InputLines(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    lines.emplace_back(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

}  // namespace pixreel::fuzz
