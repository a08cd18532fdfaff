/*
 * Turns a TPartRecord into a line of JSON and back, and carries that text to and from disk.
 * Writing runs from WritePartRecord through PartRecordText, which escapes the strings; reading
 * runs from ReadPartRecord through ParsePartRecord, which undoes the escapes and checks shape and
 * ranges. The reading side gives a complete record or nullopt, so a caller never sees one half
 * filled. The two directions must change together: a field written in a form the parser refuses
 * makes the whole record unreadable.
 */
#include "app/run/output/part_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/bounded_file.h"

namespace pixreel {

namespace {

using TJson = nlohmann::ordered_json;

// Compared for equality when read, so raising it turns every record already on disk into none, and
// those bodies start over.
constexpr int kVersion = 1;
// A record holds a URL and two header values: far less than this.
constexpr size_t kMaxRecordBytes = size_t{1} << 20;
// Spans of a body fetched as ranges: one per range, a few dozen at most.
constexpr size_t kMaxSpans = 1024;

// JSON texts must be UTF-8, a URL or a server's value need not be: bytes
// outside printable ASCII, and '%', as %XX, so every byte comes back.
std::string Encoded(std::string_view Bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : Bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // '%' is escaped too: a literal "%41" is stored as "%2541" and comes back as itself, not as
    // "A".
    if (c < 0x20 || c >= 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Capitals only, as Encoded writes them; "%2f" is refused.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decoded(std::string_view Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '%') {
      out += Text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4", i + 2 is 2, not below the size 2, so the
    // text is refused. "%2F" gives 2 * 16 + 15 = 47, a "/".
    const int hi = i + 2 < Text.size() ? HexDigit(Text[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(Text[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// A header value sent back in a request: no byte that could end its line.
bool SafeInHead(std::string_view Value) {
  for (const char ch : Value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// An empty string is a value here, as for a body without an ETag; nullopt means missing, not a
// string, or a broken escape.
std::optional<std::string> TextField(const TJson& Json, const char* Name) {
  const auto it = Json.find(Name);
  if (it == Json.end() || !it->is_string()) return std::nullopt;
  return Decoded(it->get_ref<const std::string&>());
}

bool Int64Field(const TJson& Json, const char* Name, int64_t& Value) {
  const auto it = Json.find(Name);
  if (it == Json.end() || !it->is_number_integer()) return false;
  Value = it->get<int64_t>();
  return true;
}

bool SpansValid(const std::vector<TPartRecord::TSpan>& Spans, int64_t Length) {
  // Starting from 0 also refuses a negative From. Spans may touch: [0, 5) and [5, 9) pass, but not
  // with a Length of 8.
  int64_t last = 0;
  for (const TPartRecord::TSpan& span : Spans) {
    if (span.From < last || span.To <= span.From) return false;
    if (Length >= 0 && span.To > Length) return false;
    last = span.To;
  }
  return true;
}

TJson SpansJson(const std::vector<TPartRecord::TSpan>& Spans) {
  TJson json = TJson::array();
  for (const TPartRecord::TSpan& span : Spans) json.push_back(TJson::array({span.From, span.To}));
  return json;
}

// A list of [from, to] pairs, at most kMaxSpans; false for anything else.
bool SpansField(const TJson& Json, std::vector<TPartRecord::TSpan>& Spans) {
  if (!Json.is_array() || Json.size() > kMaxSpans) return false;
  for (const TJson& span : Json) {
    // The size is checked before the two elements are indexed.
    if (!span.is_array() || span.size() != 2 || !span[0].is_number_integer() || !span[1].is_number_integer())
      return false;
    Spans.push_back({span[0].get<int64_t>(), span[1].get<int64_t>()});
  }
  return true;
}

}  // namespace

int64_t TPartRecord::HeldFromStart() const {
  // Only the first span counts: [0, 100) and [200, 300) give 100, a first span from 50 gives 0.
  return !Held.empty() && Held.front().From == 0 ? Held.front().To : 0;
}

void TPartRecord::HoldFromStart(int64_t Bytes) {
  Ranges.clear();
  Held.clear();
  // An empty span would fail SpansValid, and the record would not read back.
  if (Bytes > 0) Held.push_back({0, Bytes});
}

std::string TPartRecord::IfRange() const {
  if (!ETag.empty()) return ETag.starts_with("W/") ? std::string() : ETag;
  return LastModified;
}

std::string PartRecordText(const TPartRecord& Record) {
  TJson json = {{"pixreel_part", kVersion},
                {"url", Encoded(Record.Url)},
                {"length", Record.Length},
                {"etag", Encoded(Record.ETag)},
                {"last_modified", Encoded(Record.LastModified)},
                {"held", SpansJson(Record.Held)}};
  // Only for a body fetched as ranges: a record of one connection reads
  // as it always has.
  if (!Record.Ranges.empty()) json["ranges"] = SpansJson(Record.Ranges);
  return json.dump() + "\n";
}

std::optional<TPartRecord> ParsePartRecord(std::string_view Text) {
  // With exceptions off, a malformed text gives a discarded value, which is no object.
  const TJson json = TJson::parse(Text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  int64_t version = 0;
  if (!Int64Field(json, "pixreel_part", version) || version != kVersion) return std::nullopt;
  TPartRecord record;
  std::optional<std::string> url = TextField(json, "url");
  std::optional<std::string> etag = TextField(json, "etag");
  std::optional<std::string> modified = TextField(json, "last_modified");
  // The validators are checked after decoding, since "%0D" looks harmless until then.
  if (!url || url->empty() || !etag || !modified || !SafeInHead(*etag) || !SafeInHead(*modified))
    return std::nullopt;
  record.Url = std::move(*url);
  record.ETag = std::move(*etag);
  record.LastModified = std::move(*modified);
  if (!Int64Field(json, "length", record.Length) || record.Length < -1) return std::nullopt;
  const auto held = json.find("held");
  if (held == json.end() || !SpansField(*held, record.Held)) return std::nullopt;
  const auto ranges = json.find("ranges");
  if (ranges != json.end() && !SpansField(*ranges, record.Ranges)) return std::nullopt;
  // Checked last, because the spans are bounded by the length read above.
  if (!SpansValid(record.Held, record.Length) || !SpansValid(record.Ranges, record.Length))
    return std::nullopt;
  return record;
}

std::optional<TPartRecord> ReadPartRecord(const std::string& Path) {
  // Not blocking: a FIFO in the record's place is refused, never waited on.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::string why;
  const bool read = ReadBoundedFile(fd, true, kMaxRecordBytes, text, why);
  ::close(fd);
  if (!read) return std::nullopt;
  return ParsePartRecord(text);
}

int WritePartRecord(const std::string& Path, const TPartRecord& Record) {
  const std::string text = PartRecordText(Record);
  // The fixed name lets O_TRUNC reuse what a kill left behind; it also means that writers of one
  // Path must take turns.
  const std::string fresh = Path + ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  int err = 0;
  for (size_t at = 0; at < text.size() && err == 0;) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as EIO, so the loop cannot spin; a short write goes on from where
    // it stopped.
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      at += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  // Renamed only after every write and the close succeeded; on an error before that, Path keeps
  // its old record.
  if (err == 0 && std::rename(fresh.c_str(), Path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(fresh.c_str());
  return err;
}

}  // namespace pixreel
