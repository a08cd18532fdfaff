#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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
