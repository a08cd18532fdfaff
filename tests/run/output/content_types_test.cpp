// --accept-type: which media types a list of patterns takes, and the type a
// body is judged by.
#include "app/run/output/content_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/run/output/body_sniffer.h"

namespace pixreel {
namespace {

TEST(AcceptType, PatternsTakeTheirTypesLetterCaseAndParametersAside) {
  struct Case {
    const char* list;
    const char* type;
    bool taken;
  };
  const Case cases[] = {
      {"image/*", "image/png", true},
      {"image/*", "IMAGE/PNG", true},
      {"Image/*", "image/svg+xml", true},
      {"image/*", "text/html", false},
      {"image/*", "image", false},   // no subtype
      {"image/*", "image/", false},  // an empty one
      {"image/*", "imagex/png", false},
      {"image/*", "", false},  // no content type
      {"image/*,video/*", "video/mp4", true},
      {"image/*, video/*", "video/webm", true},  // blanks after the comma
      {"image/*,video/*", "application/pdf", false},
      {"image/png", "image/png", true},
      {"image/png", "image/pngx", false},
      {"image/png", "image/jpeg", false},
      {"image/png;q=0.9", "image/png", true},       // the pattern's parameters
      {"image/png", "image/png; charset=x", true},  // the type's
      {"text/html,image/png", " image/png ", true},
      {"*/*", "application/octet-stream", true},
      {"*/*", "", true},  // any answer, also one without a type
      {"image/*,*/*", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediaTypeMatches(c.list, c.type), c.taken) << c.list << " | " << c.type;
    EXPECT_TRUE(IsMediaTypeList(c.list)) << c.list;
  }
}

TEST(AcceptType, ListIsOfMediaTypePatternsOnly) {
  for (const char* list : {"image/*", "*/*", "image/png,video/*", " image/png ; q=1 , video/mp4",
                           "application/vnd.ms-excel", "image/svg+xml"})
    EXPECT_TRUE(IsMediaTypeList(list)) << list;
  for (const char* list : {"", "image", "image/", "/png", "*/png", "image/p*g", "image/*,", ",image/*",
                           "image /png", "image/png/x", "text/\x01"})
    EXPECT_FALSE(IsMediaTypeList(list)) << list;
}

// The type judged: the answer's, but with --sniff, for one missing or not
// in the table, the one the first bytes show where they show one.
TEST(AcceptType, SniffGivesTheTypeWhereTheTableHasNone) {
  struct Case {
    const char* content_type;
    std::string bytes;
    bool sniff;
    const char* judged;
  };
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  const Case cases[] = {
      {"", png, false, ""},
      {"", png, true, "image/png"},
      {"application/octet-stream", "%PDF-1.7", true, "application/pdf"},
      {"application/octet-stream", "no signature", true, "application/octet-stream"},
      {"", "no signature", true, ""},
      {"text/html", png, true, "text/html"},    // the table first
      {"image/webp", png, true, "image/webp"},  // a row --sniff adds
      {"image/webp", png, false, "image/webp"},
  };
  const TContentTypes types;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type + std::string(c.sniff ? " sniffed" : ""));
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(types.MediaType(c.content_type, bytes, c.sniff), c.judged);
  }
  // A sniffed body's type, where the table has a row for it, names the
  // extension the body was sniffed as.
  for (const auto& [ext, type] : kSniffedMediaTypes) {
    const std::optional<std::string> row = types.TableExtension(std::string(type), true);
    if (row) {
      EXPECT_EQ(*row, ext) << type;
    }
  }
}

}  // namespace
}  // namespace pixreel

namespace pixreel {
namespace {

// The types the plain run saves as ".jpg" for want of a row, where a media
// file's bytes would have named it.
TEST(ContentTypes, UnlistedMediaIsAnImageVideoOrAudioTypeTheTableLacks) {
  struct Case {
    const char* content_type;
    const char* unlisted;
  };
  const Case cases[] = {
      {"image/webp", "image/webp"},
      {"Image/AVIF; q=1", "Image/AVIF"},
      {"video/mp4", "video/mp4"},
      {"audio/ogg", "audio/ogg"},
      {"image/svg+xml", "image/svg+xml"},
      {"image/png", ""},
      {"IMAGE/BMP", ""},
      {"image/jpeg", ""},
      {"text/plain", ""},
      {"application/octet-stream", ""},
      {"image/", ""},
      {"", ""},
  };
  const TContentTypes types;
  for (const Case& c : cases) EXPECT_EQ(types.UnlistedMedia(c.content_type), c.unlisted) << c.content_type;
}

}  // namespace
}  // namespace pixreel
