#pragma once
#include <string>

namespace pixreel::test {

// A case's text in a failure message, its bytes below 0x20 as numbers.
inline std::string ShownForTest(const std::string& text) {
  std::string out;
  for (char c : text)
    out += static_cast<unsigned char>(c) < 0x20 ? "\\" + std::to_string(c) : std::string(1, c);
  return out;
}

}  // namespace pixreel::test
