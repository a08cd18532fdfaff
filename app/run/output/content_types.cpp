#include "app/run/output/content_types.h"

#include <algorithm>

#include "app/run/output/body_sniffer.h"
#include "base/text.h"

namespace pixreel {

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

std::vector<std::string> TContentTypes::Known(bool Sniff) const {
  std::vector<std::string> exts;
  auto add = [&](std::string Ext) {
    if (!Ext.empty() && std::find(exts.begin(), exts.end(), Ext) == exts.end())
      exts.push_back(std::move(Ext));
  };
  add(".jpg");
  for (size_t i = 0; i < FExtensions.Count(); ++i) add(FExtensions.ValueFromIndex(i));
  if (Sniff) {
    for (const TContentTypeRow& row : kSniffedContentTypes) add(std::string(row.Extension));
    for (std::string_view ext : kSniffedExtensions) add(std::string(ext));
  }
  return exts;
}

}  // namespace pixreel
