#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pixreel {

// -i, --input-file: one URL or pattern a line. Larger files are refused,
// as a cookie file is.
inline constexpr size_t kMaxInputList = size_t{16} << 20;

// The patterns of a list's text: each line without its CR and the blanks
// around it; blank lines and lines that begin with "#" are left out.
std::vector<std::string> InputListLines(std::string_view Text);

// Reads the list at Path ("-": standard input) and appends its patterns to
// Patterns; false with the user's message in Error when it cannot be read,
// is no regular file (a pipe is fine on standard input), is larger than
// kMaxInputList or holds a NUL byte.
bool ReadInputList(const std::string& Path, std::vector<std::string>& Patterns, std::string& Error);

}  // namespace pixreel
