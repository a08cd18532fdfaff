/*
 * Feeds short byte strings to SniffExtension and compares the extension it returns; an empty one
 * means nothing was recognised. Ftyp builds an ftyp box with a second, empty box behind it. The
 * first test covers signatures and near misses, and the second overwrites or outgrows those boxes
 * to show where brand reading stops.
 */
#include "app/run/output/body_sniffer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pixreel {
namespace {

// Passes the size with the pointer, so NUL bytes inside a body count as data.
std::string Sniff(const std::string& bytes) {
  return SniffExtension({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// An ftyp box of the given brands: major, then the compatible ones.
std::string Ftyp(const std::vector<std::string>& brands) {
  // Header 8, minor version 4, and 4 per brand: three brands give 24. Only the low byte of the
  // size is filled in, so the total must stay below 256.
  const auto size = static_cast<char>(8 + 4 + 4 * brands.size());
  std::string box = std::string("\0\0\0", 3) + size + "ftyp" + brands.at(0) + std::string(4, '\0');
  for (size_t i = 1; i < brands.size(); ++i) box += brands[i];
  return box + std::string(
                   "\0\0\0\x08"
                   "free",
                   8);
}

TEST(BodySniffer, FirstBytesTellTheExtension) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string ext;
  };
  // The length is given because a plain literal would end at its first NUL.
  const std::string bmp_v3 = std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18);
  const std::vector<Case> cases = {
      {"jpeg", "\xFF\xD8\xFF\xE0", ".jpg"},
      {"png", "\x89PNG\r\n\x1A\n", ".png"},
      {"gif87", "GIF87a\x01\0", ".gif"},
      {"gif89", "GIF89a", ".gif"},
      {"bmp", bmp_v3 + "more", ".bmp"},
      {"bmp v5", std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x7C\0\0\0", 18), ".bmp"},
      {"webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), ".webp"},
      {"swf", "FWS\x0A", ".swf"},
      {"swf zlib", "CWS\x0A", ".swf"},
      {"swf lzma", "ZWS\x0D", ".swf"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", ".webm"},
      {"pdf", "%PDF-1.7\n", ".pdf"},
      {"zip", "PK\x03\x04\x14", ".zip"},
      {"empty zip", "PK\x05\x06", ".zip"},
      {"avif", Ftyp({"avif", "mif1", "miaf"}), ".avif"},
      {"avif sequence", Ftyp({"avis", "msf1"}), ".avif"},
      {"avif as compatible brand", Ftyp({"mif1", "avif"}), ".avif"},
      {"mp4", Ftyp({"isom", "iso2", "mp41"}), ".mp4"},
      {"mp4 v2", Ftyp({"mp42"}), ".mp4"},
      {"heic", Ftyp({"heic", "mif1"}), ""},
      // Unknown or too weak.
      {"empty", "", ""},
      {"html", "<!DOCTYPE html>", ""},
      {"text with BM", "BMW is a car maker.", ""},
      {"riff wave", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), ""},
      {"jpeg cut", "\xFF\xD8", ""},
      {"png cut", "\x89PNG\r\n", ""},
      {"gif unknown version", "GIF88a", ""},
      {"ftyp cut",
       std::string("\0\0\0\x18"
                   "ftyp",
                   8),
       ""},
      {"no ftyp",
       std::string("\0\0\0\x18"
                   "moov"
                   "avif",
                   12),
       ""},
  };
  // Gathers every result, so an extension in kSniffedExtensions without a row here fails the last
  // loop.
  std::set<std::string> told;
  for (const auto& c : cases) {
    EXPECT_EQ(Sniff(c.bytes), c.ext) << c.name;
    told.insert(Sniff(c.bytes));
  }
  // The table lists nothing the sniffer never gives.
  for (std::string_view ext : kSniffedExtensions) EXPECT_EQ(told.count(std::string(ext)), 1u) << ext;
}

TEST(BodySniffer, BrandsPastTheFtypBoxOrTheFirstBytesAreNotRead) {
  // "avif" follows the box's end: an MP4 whose next box happens to say so.
  std::string mp4 = Ftyp({"isom"});
  // Overwrites the trailing box's type, "free". The ftyp box ends at offset 16 and the new text
  // starts at 20.
  mp4.replace(mp4.size() - 4, 4, "avif");
  EXPECT_EQ(Sniff(mp4), ".mp4");
  // A box that claims to be longer than the first bytes is read as far as they go.
  std::string long_box = std::string("\0\0\x10\0", 4) + "ftypisom" + std::string(4, '\0');
  // Pads the 16 bytes so far to exactly kSniffBytes, which puts "avif" just past the limit.
  long_box += std::string(kSniffBytes - long_box.size(), 'x') + "avif";
  EXPECT_EQ(Sniff(long_box), ".mp4");
}

}  // namespace
}  // namespace pixreel
