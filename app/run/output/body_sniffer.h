#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pixreel {

// --sniff: the file extension told by a body's first bytes, for a body whose
// content type is missing or not in the table.

// The first bytes SniffExtension looks at; more are ignored, fewer still
// tell the short signatures.
inline constexpr size_t kSniffBytes = 64;

// Every extension SniffExtension gives, in the order --skip-existing tries
// them for a URL. One it gives and this table lacks does not compile.
inline constexpr std::string_view kSniffedExtensions[] = {
    ".jpg", ".png", ".gif", ".bmp", ".webp", ".avif", ".swf", ".mp4", ".webm", ".pdf", ".zip",
};

// The media type of each of kSniffedExtensions, for --accept-type: a body
// sniffed as one is taken as of that type.
inline constexpr std::pair<std::string_view, std::string_view> kSniffedMediaTypes[] = {
    {".jpg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".bmp", "image/bmp"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".swf", "application/x-shockwave-flash"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
};

// The media type of an extension SniffExtension gives; empty for another.
constexpr std::string_view SniffedMediaType(std::string_view Extension) {
  for (const auto& [ext, type] : kSniffedMediaTypes)
    if (ext == Extension) return type;
  return {};
}

// Every extension sniffed has its media type.
static_assert([] {
  for (std::string_view ext : kSniffedExtensions)
    if (SniffedMediaType(ext).empty()) return false;
  return true;
}());

// One of kSniffedExtensions; empty when the bytes match none of them (an
// ISO media file of a HEIF image brand other than AVIF among them).
std::string SniffExtension(std::span<const uint8_t> FirstBytes);

struct TContentTypeRow {
  std::string_view ContentType;
  std::string_view Extension;
};

// The rows --sniff adds to the content-type table, after its own six.
inline constexpr TContentTypeRow kSniffedContentTypes[] = {
    {"image/webp", ".webp"}, {"image/avif", ".avif"}, {"image/svg+xml", ".svg"},
    {"video/mp4", ".mp4"},   {"video/webm", ".webm"},
};

}  // namespace pixreel
