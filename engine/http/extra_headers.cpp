/*
 * Checks the user's header lines, merges them into a request head and strips credentials from
 * them. The merge filters out unsendable lines first, walks the head once replacing lines by name,
 * then appends what matched nothing. The credential filter works on unchecked lines, so it cannot
 * assume a well-formed name or a colon.
 */
#include "engine/http/extra_headers.h"

#include "base/text.h"
#include "engine/http/wire.h"

namespace pixreel {

namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view NameOf(std::string_view line) { return line.substr(0, line.find(':')); }

// curl's rule: nothing but blanks after the colon asks for no such line.
bool IsBlankValue(std::string_view line) {
  const std::string_view value = line.substr(line.find(':') + 1);
  return value.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

bool IsSendableHeader(std::string_view Line) {
  const size_t colon = Line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : Line.substr(0, colon))
    if (!IsTokenChar(c)) return false;
  return !HoldsControlByte(Line.substr(colon + 1));
}

std::string MergeHeaders(std::string_view Head, const std::vector<std::string>& Extra) {
  std::vector<std::string_view> extra;
  for (const std::string& line : Extra)
    if (IsSendableHeader(line)) extra.emplace_back(line);
  // Marks lines matched in the walk, blank ones too, so the final loop does not send them again.
  std::vector<bool> placed(extra.size(), false);
  std::string out;
  out.reserve(Head.size());
  bool request_line = true;
  for (size_t at = 0; at < Head.size();) {
    size_t end = Head.find(kCrLf, at);
    if (end == std::string_view::npos) end = Head.size();
    const std::string_view line = Head.substr(at, end - at);
    // Steps past the size when the last line lacks its CR LF, which simply ends the loop.
    at = end + kCrLf.size();
    bool replaced = false;
    if (!request_line && line.find(':') != std::string_view::npos) {
      for (size_t i = 0; i < extra.size(); ++i) {
        if (!SameTextAscii(NameOf(extra[i]), NameOf(line))) continue;
        replaced = placed[i] = true;
        if (!IsBlankValue(extra[i])) (out += extra[i]) += kCrLf;
      }
    }
    if (!replaced) (out += line) += kCrLf;
    request_line = false;
  }
  for (size_t i = 0; i < extra.size(); ++i)
    if (!placed[i] && !IsBlankValue(extra[i])) (out += extra[i]) += kCrLf;
  return out;
}

std::vector<std::string> WithoutCredentials(const std::vector<std::string>& Extra) {
  std::vector<std::string> kept;
  for (const std::string& line : Extra) {
    // Trimmed because "Cookie : a=1" arrives here unfiltered and must still count as Cookie.
    const std::string name = Trim(NameOf(line));
    const bool credential = SameTextAscii(name, "Authorization") || SameTextAscii(name, "Cookie");
    if (!credential || (line.find(':') != std::string::npos && IsBlankValue(line))) kept.push_back(line);
  }
  return kept;
}

}  // namespace pixreel
