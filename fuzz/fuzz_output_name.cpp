// TOutputName over arbitrary templates and values. Input, cut at LF: the
// template, the URL that gives {name}, then {n}, {ext}, {stamp}, {host} and
// a clash number, then the glob values ({1}, {2} ...) cut at ",". A name that renders stays inside the
// folder: relative, no
// "." or ".." segment, no empty one, no NUL, no segment too long; so do the
// names tried on a clash, and {name} of any URL is one plain segment.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/output/output_name.h"
#include "input_fields.h"

namespace {

void ExpectInside(const std::string& path, size_t max_segment) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) std::abort();
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const std::string_view segment = std::string_view(path).substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > max_segment) std::abort();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // And as the file system reads it.
  const std::filesystem::path folder = "/folder";
  const std::filesystem::path joined = (folder / path).lexically_normal();
  const std::filesystem::path inside = joined.lexically_relative(folder);
  if (inside.empty() || *inside.begin() == "..") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = pixreel::fuzz::InputFields(data, size, 8);

  const std::string name = pixreel::UrlName(f[1]);
  if (!name.empty()) ExpectInside(name, name.size());
  if (name.starts_with('.')) std::abort();
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  const std::string stem = pixreel::NameStem(name);
  if (!name.starts_with(stem)) std::abort();

  std::string error;
  const std::optional<pixreel::TOutputName> output = pixreel::TOutputName::Parse(f[0], error);
  if (!output) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::vector<std::string> values;
  for (size_t start = 0; !f[7].empty() && start <= f[7].size();) {
    const size_t comma = std::min(f[7].find(',', start), f[7].size());
    values.push_back(f[7].substr(start, comma - start));
    start = comma + 1;
  }
  if (output->HighestValue() > pixreel::TOutputName::kMaxValue) std::abort();
  pixreel::TNameFields fields{f[2], name, f[3], f[4], f[5], values};
  error.clear();
  const std::optional<std::string> path = output->Render(fields, error);
  if (!path) {
    if (error.empty()) std::abort();
    return 0;
  }
  ExpectInside(*path, pixreel::TOutputName::kMaxSegment);
  int clash = 0;
  for (char c : f[6].substr(0, 5))
    if (c >= '0' && c <= '9') clash = clash * 10 + (c - '0');
  ExpectInside(pixreel::ClashName(*path, clash), pixreel::TOutputName::kMaxSegment + 16);
  // A template without fields is its own rendering.
  bool has_field = false;
  for (auto field : {pixreel::TNameField::Number, pixreel::TNameField::Name, pixreel::TNameField::Stem,
                     pixreel::TNameField::Extension, pixreel::TNameField::Stamp, pixreel::TNameField::Host,
                     pixreel::TNameField::Value})
    has_field = has_field || output->Uses(field);
  if (!has_field && f[0].find_first_of("{}") == std::string::npos && *path != f[0]) std::abort();
  return 0;
}
