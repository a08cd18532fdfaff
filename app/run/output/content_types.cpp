/*
 * Maps a response's content type to the extension its body is saved with, and judges types against
 * a comma-separated pattern list. TableExtension is the shared lookup: ExtensionFor, Choose and
 * MediaType build on it, and the latter two turn to the body's first bytes only when Sniff is set
 * and the lookup gives nothing usable. The two list functions walk their list through AnyPattern
 * and do not touch the table.
 */
#include "app/run/output/content_types.h"

#include <algorithm>

#include "app/run/output/body_sniffer.h"
#include "base/text.h"

namespace pixreel {

namespace {

// The media type of a Content-Type value or a pattern: before any ";",
// without blanks around it.
std::string Bare(std::string_view Text) { return Trim(Text.substr(0, Text.find(';'))); }

// An RFC 9110 token, "*" left out: it stands for every value only alone.
bool IsToken(std::string_view Text) {
  if (Text.empty()) return false;
  for (const char c : Text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Calls Each with every pattern of List, bare; stops where it says true.
template <typename TEach>
bool AnyPattern(std::string_view List, TEach Each) {
  for (;;) {
    const size_t comma = List.find(',');
    // Runs before the test for the last comma, so the final piece is seen too: "a," gives "a" and
    // then an empty pattern.
    if (Each(Bare(List.substr(0, comma)))) return true;
    if (comma == std::string_view::npos) return false;
    List.remove_prefix(comma + 1);
  }
}

}  // namespace

bool IsMediaTypeList(std::string_view List) {
  // The callback answers true for a malformed pattern, so the walk stops at the first one and the
  // result is negated. An empty piece has no slash, so an empty list or a trailing comma is
  // refused.
  return !AnyPattern(List, [](std::string_view Pattern) {
    const size_t slash = Pattern.find('/');
    if (slash == std::string_view::npos) return true;
    const std::string_view type = Pattern.substr(0, slash);
    const std::string_view subtype = Pattern.substr(slash + 1);
    if (type == "*") return subtype != "*";
    return !IsToken(type) || (subtype != "*" && !IsToken(subtype));
  });
}

bool MediaTypeMatches(std::string_view List, std::string_view Type) {
  const std::string type = Bare(Type);
  return AnyPattern(List, [&type](std::string_view Pattern) {
    // Every answer, also one that names no type.
    if (Pattern == "*/*") return true;
    if (type.empty()) return false;
    if (Pattern.ends_with("/*"))
      return type.size() > Pattern.size() - 1 &&
             SameTextAscii(std::string_view(type).substr(0, Pattern.size() - 1),
                           Pattern.substr(0, Pattern.size() - 1));
    return !Pattern.empty() && SameTextAscii(type, Pattern);
  });
}

TContentTypes::TContentTypes() {
  FExtensions.Add("image/jpeg=.jpg");
  FExtensions.Add("image/gif=.gif");
  FExtensions.Add("image/png=.png");
  FExtensions.Add("image/bmp=.bmp");
  FExtensions.Add("text/html=.htm");
  FExtensions.Add("application/x-shockwave-flash=.swf");
}

std::optional<std::string> TContentTypes::TableExtension(const std::string& ContentType, bool Sniff) const {
  if (ContentType.empty()) return std::nullopt;
  // The table's own rows win over the sniffer's row for the same type. A row with an empty
  // extension is still returned as found: Choose, MediaType and ExtensionFor treat it as none,
  // while UnlistedMedia takes the type as listed.
  if (long i = FExtensions.IndexOfName(ContentType); i >= 0)
    return FExtensions.ValueFromIndex(static_cast<size_t>(i));
  if (Sniff)
    for (const TContentTypeRow& row : kSniffedContentTypes)
      if (SameTextAscii(ContentType, row.ContentType)) return std::string(row.Extension);
  return std::nullopt;
}

std::string TContentTypes::ExtensionFor(const std::string& ContentType, bool Sniff) const {
  std::optional<std::string> ext = TableExtension(ContentType, Sniff);
  return ext && !ext->empty() ? *ext : ".jpg";
}

std::string TContentTypes::Choose(const std::string& ContentType, std::span<const uint8_t> FirstBytes,
                                  bool Sniff) const {
  if (auto known = TableExtension(ContentType, Sniff); known && !known->empty()) return *known;
  if (Sniff)
    if (std::string sniffed = SniffExtension(FirstBytes); !sniffed.empty()) return sniffed;
  return ".jpg";
}

std::string TContentTypes::MediaType(const std::string& ContentType, std::span<const uint8_t> FirstBytes,
                                     bool Sniff) const {
  if (!Sniff) return ContentType;
  if (auto known = TableExtension(ContentType, Sniff); known && !known->empty()) return ContentType;
  // The view points into the constant kSniffedMediaTypes, so it outlives the temporary extension
  // string. For a type without a row, a PNG body gives ".png" and so "image/png".
  const std::string_view sniffed = SniffedMediaType(SniffExtension(FirstBytes));
  return sniffed.empty() ? ContentType : std::string(sniffed);
}

std::string TContentTypes::UnlistedMedia(const std::string& ContentType) const {
  if (TableExtension(ContentType)) return {};
  std::string type = Bare(ContentType);
  for (std::string_view media : {"image/", "video/", "audio/"})
    if (type.size() > media.size() && SameTextAscii(std::string_view(type).substr(0, media.size()), media))
      return type;
  return {};
}

std::vector<std::string> TContentTypes::Known(bool Sniff) const {
  std::vector<std::string> exts;
  auto add = [&](std::string Ext) {
    if (!Ext.empty() && std::find(exts.begin(), exts.end(), Ext) == exts.end())
      exts.push_back(std::move(Ext));
  };
  // The fallback extension goes in first, and add drops later repeats. With the constructor's rows
  // the list holds 6 extensions, or 13 with Sniff: five from the sniffer's rows, then .pdf and
  // .zip.
  add(".jpg");
  for (size_t i = 0; i < FExtensions.Count(); ++i) add(FExtensions.ValueFromIndex(i));
  if (Sniff) {
    for (const TContentTypeRow& row : kSniffedContentTypes) add(std::string(row.Extension));
    for (std::string_view ext : kSniffedExtensions) add(std::string(ext));
  }
  return exts;
}

}  // namespace pixreel
