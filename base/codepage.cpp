#include "base/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "base/text.h"

namespace pixreel {

namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

std::mutex& CodePageMutex() {
  static std::mutex m;
  return m;
}

std::string LocaleCharset() {
  // A private locale object: reading the environment's charset must not
  // change the process's global locale under other threads.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!loc) return "UTF-8";
  std::string name = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  // The C locale's ASCII is what an unset locale gives, not a choice: take
  // UTF-8, its superset, so that the program's own texts survive.
  if (name.empty() || name == "ANSI_X3.4-1968") return "UTF-8";
  return name;
}

bool Known(const std::string& name) {
  iconv_t cd = iconv_open(name.c_str(), kUtf16);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

std::string& CurrentName() {
  static std::string name = [] {
    const char* env = std::getenv(kCodePageVariable);
    if (env && *env && Known(env)) return std::string(env);
    return LocaleCharset();
  }();
  return name;
}

// One descriptor per direction and thread: opening one costs far more than
// a short log line's conversion, and a descriptor must not be shared.
class TDescriptorCache {
 public:
  ~TDescriptorCache() {
    for (auto& [key, cd] : open_) iconv_close(cd);
  }
  iconv_t Get(const char* to, const char* from) {
    auto key = std::make_pair(std::string(to), std::string(from));
    auto it = open_.find(key);
    if (it != open_.end()) {
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      return it->second;
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    open_.emplace(std::move(key), cd);
    return cd;
  }

 private:
  std::map<std::pair<std::string, std::string>, iconv_t> open_;
};

// Converts with iconv; on a sequence it cannot convert it writes the
// replacement and skips `skip` input bytes.
std::string Convert(const char* to, const char* from, std::string_view in, std::string_view replacement,
                    size_t skip) {
  std::string out;
  if (in.empty()) return out;
  thread_local TDescriptorCache cache;
  iconv_t cd = cache.Get(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  size_t used = 0;
  while (src_left > 0) {
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ || errno == EINVAL) {
      size_t n = skip < src_left ? skip : src_left;
      // A surrogate pair is one character: skip both halves together.
      if (skip == 2 && src_left >= 4) {
        char16_t unit;
        std::memcpy(&unit, src, 2);
        if (unit >= 0xD800 && unit < 0xDC00) {
          char16_t next;
          std::memcpy(&next, src + 2, 2);
          if (next >= 0xDC00 && next < 0xE000) n = 4;
        }
      }
      src += n;
      src_left -= n;
      if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
      std::memcpy(out.data() + used, replacement.data(), replacement.size());
      used += replacement.size();
    } else {
      break;
    }
  }
  out.resize(used);
  return out;
}

std::u16string AsWide(const std::string& bytes) {
  std::u16string w(bytes.size() / 2, u'\0');
  if (!w.empty()) std::memcpy(w.data(), bytes.data(), w.size() * 2);
  return w;
}

std::string_view AsBytes(std::u16string_view w) {
  return {reinterpret_cast<const char*>(w.data()), w.size() * 2};
}

const std::string kWideQuestion = [] {
  char16_t q = u'?';
  return std::string(reinterpret_cast<const char*>(&q), 2);
}();

}  // namespace

std::string CodePage() {
  std::lock_guard<std::mutex> lock(CodePageMutex());
  return CurrentName();
}

bool SetCodePage(const std::string& name) {
  if (name.empty() || !Known(name)) return false;
  std::lock_guard<std::mutex> lock(CodePageMutex());
  CurrentName() = name;
  return true;
}

namespace {

// UTF-8 <-> UTF-16 by hand: the common code page needs no converter module
// loaded at run time. Invalid input becomes '?' one unit at a time, as the
// iconv path does.
std::u16string DecodeUtf8MarkingBadBytes(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  const auto* b = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    unsigned c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned t = b[i + k];
      if ((t & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (ok) {
      if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ok = false;
      if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
    }
    if (!ok) {
      out.push_back(u'?');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string EncodeUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size() * 3);
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      out.push_back('?');  // a surrogate without its partner
      continue;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool IsUtf8Name(const std::string& name) {
  return SameTextAscii(name, "UTF-8") || SameTextAscii(name, "UTF8");
}

// Every code page this layer is used with is a superset of ASCII, and most
// texts (log lines, URLs) are ASCII only: widen or narrow them directly.
bool AsciiOnly(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
  }
  return true;
}
bool AsciiOnly(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace

std::u16string ToWide(std::string_view bytes) {
  if (AsciiOnly(bytes)) return std::u16string(bytes.begin(), bytes.end());
  std::string cp = CodePage();
  if (IsUtf8Name(cp)) return DecodeUtf8MarkingBadBytes(bytes);
  return AsWide(Convert(kUtf16, cp.c_str(), bytes, kWideQuestion, 1));
}

std::string FromWide(std::u16string_view text) {
  if (AsciiOnly(text)) {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
    return out;
  }
  std::string cp = CodePage();
  if (IsUtf8Name(cp)) return EncodeUtf8(text);
  return Convert(cp.c_str(), kUtf16, AsBytes(text), "?", 2);
}

std::u16string Utf8ToWide(std::string_view utf8) { return DecodeUtf8MarkingBadBytes(utf8); }

std::string WideToUtf8(std::u16string_view text) { return EncodeUtf8(text); }

std::string CpText(std::string_view utf8) { return FromWide(Utf8ToWide(utf8)); }

std::string CpToUtf8(std::string_view bytes) {
  if (AsciiOnly(bytes) || IsUtf8Name(CodePage())) return std::string(bytes);
  return WideToUtf8(ToWide(bytes));
}

std::string CpToValidUtf8(std::string_view bytes) { return WideToUtf8(ToWide(bytes)); }

}  // namespace pixreel
