#include "app/run/output/body_sniffer.h"

#include <algorithm>
#include <array>

namespace pixreel {

namespace {

// An extension of kSniffedExtensions, checked when compiled.
consteval std::string_view Listed(std::string_view Extension) {
  for (std::string_view listed : kSniffedExtensions)
    if (listed == Extension) return listed;
  throw "SniffExtension gives an extension kSniffedExtensions lacks";
}

bool At(std::span<const uint8_t> Bytes, size_t Offset, std::string_view Signature) {
  if (Bytes.size() < Offset + Signature.size()) return false;
  return std::equal(Signature.begin(), Signature.end(), Bytes.begin() + static_cast<ptrdiff_t>(Offset),
                    [](char s, uint8_t b) { return static_cast<uint8_t>(s) == b; });
}

uint32_t BigEndian32(std::span<const uint8_t> Bytes, size_t Offset) {
  return (uint32_t{Bytes[Offset]} << 24) | (uint32_t{Bytes[Offset + 1]} << 16) |
         (uint32_t{Bytes[Offset + 2]} << 8) | uint32_t{Bytes[Offset + 3]};
}

uint32_t LittleEndian32(std::span<const uint8_t> Bytes, size_t Offset) {
  return uint32_t{Bytes[Offset]} | (uint32_t{Bytes[Offset + 1]} << 8) | (uint32_t{Bytes[Offset + 2]} << 16) |
         (uint32_t{Bytes[Offset + 3]} << 24);
}

// "BM" alone is too weak (a text may start so): the reserved words are zero
// and the header that follows has one of the sizes of the BMP versions.
bool IsBmp(std::span<const uint8_t> Bytes) {
  if (!At(Bytes, 0, "BM") || Bytes.size() < 18) return false;
  if (LittleEndian32(Bytes, 6) != 0) return false;
  const uint32_t header = LittleEndian32(Bytes, 14);
  constexpr std::array<uint32_t, 7> kHeaderSizes = {12, 40, 52, 56, 64, 108, 124};
  return std::find(kHeaderSizes.begin(), kHeaderSizes.end(), header) != kHeaderSizes.end();
}

// An ISO base media file (ISO/IEC 14496-12) opens with its "ftyp" box: the
// major brand, a minor version, then compatible brands up to the box's end.
std::string IsoMediaExtension(std::span<const uint8_t> Bytes) {
  if (Bytes.size() < 12 || !At(Bytes, 4, "ftyp")) return {};
  const size_t box = std::min<size_t>(BigEndian32(Bytes, 0), Bytes.size());
  auto brand_at = [&](size_t offset, std::string_view brand) {
    return offset + 4 <= box && At(Bytes, offset, brand);
  };
  auto has_brand = [&](std::string_view brand) {
    if (brand_at(8, brand)) return true;
    for (size_t at = 16; at + 4 <= box; at += 4)
      if (brand_at(at, brand)) return true;
    return false;
  };
  if (has_brand("avif") || has_brand("avis")) return std::string(Listed(".avif"));
  // Still images of HEIF's other codecs are no video.
  for (std::string_view heif : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "mif2"})
    if (brand_at(8, heif)) return {};
  return std::string(Listed(".mp4"));
}

}  // namespace

std::string SniffExtension(std::span<const uint8_t> FirstBytes) {
  const std::span<const uint8_t> b = FirstBytes.first(std::min(FirstBytes.size(), kSniffBytes));
  if (At(b, 0, "\xFF\xD8\xFF")) return std::string(Listed(".jpg"));
  if (At(b, 0, "\x89PNG\r\n\x1A\n")) return std::string(Listed(".png"));
  if (At(b, 0, "GIF87a") || At(b, 0, "GIF89a")) return std::string(Listed(".gif"));
  if (IsBmp(b)) return std::string(Listed(".bmp"));
  if (At(b, 0, "RIFF") && At(b, 8, "WEBP")) return std::string(Listed(".webp"));
  if (At(b, 0, "FWS") || At(b, 0, "CWS") || At(b, 0, "ZWS")) return std::string(Listed(".swf"));
  if (At(b, 0, "\x1A\x45\xDF\xA3")) return std::string(Listed(".webm"));
  if (At(b, 0, "%PDF-")) return std::string(Listed(".pdf"));
  if (At(b, 0, "PK\x03\x04") || At(b, 0, "PK\x05\x06")) return std::string(Listed(".zip"));
  return IsoMediaExtension(b);
}

}  // namespace pixreel
