#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_list.h"

namespace pixreel {

// The content-type table: the extension a saved body takes for its
// Content-Type, ".jpg" when the table has none. With Sniff (--sniff) the
// sniffer's rows follow the table's own, and a body of a type neither
// names takes the extension its first bytes show.
class TContentTypes {
 public:
  // The six rows of the plain run.
  TContentTypes();

  // The table's extension for the content type (letter case aside), or
  // nullopt when it has none.
  [[nodiscard]] std::optional<std::string> TableExtension(const std::string& ContentType,
                                                          bool Sniff = false) const;
  // TableExtension, or ".jpg" when it gives none or an empty one.
  [[nodiscard]] std::string ExtensionFor(const std::string& ContentType, bool Sniff = false) const;
  // The extension a body is saved with: the table's; else, with Sniff, the
  // one FirstBytes show; else ".jpg".
  [[nodiscard]] std::string Choose(const std::string& ContentType, std::span<const uint8_t> FirstBytes,
                                   bool Sniff) const;
  // The media type --accept-type judges a body by: its content type;
  // with Sniff, for a type missing or not in the table, the one its first
  // bytes show, when they show one (Choose's order).
  [[nodiscard]] std::string MediaType(const std::string& ContentType, std::span<const uint8_t> FirstBytes,
                                      bool Sniff) const;
  // The media type of ContentType (before any ";") when it is an image/,
  // video/ or audio/ type the table has no row for, which the plain run
  // saves as ".jpg"; else "".
  [[nodiscard]] std::string UnlistedMedia(const std::string& ContentType) const;
  // Every extension a name with {ext} may have been saved with, each once,
  // ".jpg" first.
  [[nodiscard]] std::vector<std::string> Known(bool Sniff) const;

  // "type=.ext" rows; a front end may change them while no run is under way.
  TStringList FExtensions{'='};
};

// Whether List (--accept-type: "image/*,video/mp4") is a comma-separated
// list of media-type patterns: "type/subtype", "type/*" or "*/*", each a
// token (RFC 9110 section 5.6.2) with blanks and parameters (";q=1")
// around it allowed.
[[nodiscard]] bool IsMediaTypeList(std::string_view List);

// Whether Type is one List names, letter case and parameters aside: a
// "type/*" pattern takes every subtype of the type, "*/*" any type. A
// missing type is none of them but "*/*".
[[nodiscard]] bool MediaTypeMatches(std::string_view List, std::string_view Type);

}  // namespace pixreel
