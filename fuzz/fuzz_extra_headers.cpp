// MergeHeaders over arbitrary user lines. Input, cut at LF: the request
// line, then header lines of the program's head up to an empty line (made
// distinct by name, as the program's head is), then the user's lines. The
// result is whole CR LF lines, the request line first; each line is the
// head's or a sendable user line; and for each name the user gave, the
// lines of that name are exactly the user's non-blank ones, in order.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "engine/http/extra_headers.h"
#include "input_fields.h"

namespace {

std::string NameOf(std::string_view line) { return pixreel::LowerAscii(line.substr(0, line.find(':'))); }

bool Blank(std::string_view line) {
  return line.substr(line.find(':') + 1).find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines = pixreel::fuzz::InputLines(data, size);
  std::string head;
  std::vector<std::string> head_lines;
  std::vector<std::string> extra;
  std::set<std::string> head_names;
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string line = lines[i];
    // CR and LF would cut the line; the program's head has none inside one.
    if (line.find_first_of("\r\n") != std::string::npos) continue;
    const bool header = line.find(':') != std::string::npos && head_names.insert(NameOf(line)).second;
    if (!head_lines.empty() && !header) continue;
    head += line + "\r\n";
    head_lines.push_back(line);
  }
  for (++i; i < lines.size(); ++i) extra.push_back(lines[i]);
  if (head_lines.empty()) return 0;

  const std::string out = pixreel::MergeHeaders(head, extra);
  std::vector<std::string> got;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find("\r\n", at);
    if (end == std::string::npos) std::abort();
    got.push_back(out.substr(at, end - at));
    at = end + 2;
  }
  if (got.empty() || got.front() != head_lines.front()) std::abort();

  std::set<std::string> extra_names;
  for (const std::string& line : extra)
    if (pixreel::IsSendableHeader(line)) extra_names.insert(NameOf(line));
  for (size_t k = 1; k < got.size(); ++k) {
    const std::string& line = got[k];
    bool from_head = false;
    for (size_t h = 1; h < head_lines.size(); ++h) from_head = from_head || head_lines[h] == line;
    bool from_user = false;
    for (const std::string& e : extra) from_user = from_user || (e == line && pixreel::IsSendableHeader(e));
    if (!from_head && !from_user) std::abort();
    if (from_user && Blank(line)) std::abort();
  }
  for (const std::string& name : extra_names) {
    std::vector<std::string> want, have;
    for (const std::string& e : extra)
      if (pixreel::IsSendableHeader(e) && NameOf(e) == name && !Blank(e)) want.push_back(e);
    for (size_t k = 1; k < got.size(); ++k)
      if (got[k].find(':') != std::string::npos && NameOf(got[k]) == name) have.push_back(got[k]);
    if (want != have) std::abort();
  }
  // The head's other lines stay, in their order.
  std::vector<std::string> kept_want, kept_have;
  for (size_t h = 1; h < head_lines.size(); ++h)
    if (!extra_names.count(NameOf(head_lines[h]))) kept_want.push_back(head_lines[h]);
  for (size_t k = 1; k < got.size(); ++k)
    if (got[k].find(':') == std::string::npos || !extra_names.count(NameOf(got[k])))
      kept_have.push_back(got[k]);
  if (kept_want != kept_have) std::abort();
  return 0;
}
