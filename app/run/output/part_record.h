#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixreel {

// What a part file holds of a URL's body, as the small record beside it
// tells (-C -): enough for a later run to ask for the rest and to know the
// answer continues the same body. The record is JSON of its own beside the
// part, not a header in it: the part stays the body's bytes alone, so the
// whole one takes its final name by a rename.
struct TPartRecord {
  // Bytes [From, To) of the body are in the part file at the same offsets.
  struct TSpan {
    int64_t From = 0;
    int64_t To = 0;
    bool operator==(const TSpan&) const = default;
  };
  std::string Url;  // as the pattern made it
  // The whole body's length as the server announced it; -1: unknown.
  int64_t Length = -1;
  // The validators as the server sent them; empty: none.
  std::string ETag;
  std::string LastModified;
  // In order, apart, none empty. One span from 0 for a body fetched on one
  // connection; a body fetched as several ranges holds the starts of them.
  std::vector<TSpan> Held;
  // A body fetched as ranges (--split): its ranges, in order, each span one
  // range's bytes; empty for a body on one connection.
  std::vector<TSpan> Ranges;

  // The bytes held from byte 0 on without a gap.
  [[nodiscard]] int64_t HeldFromStart() const;
  // A body on one connection: one span [0, Bytes), or none for 0, and no
  // ranges.
  void HoldFromStart(int64_t Bytes);
  // The value for If-Range: a strong ETag, else the date when there is no
  // ETag at all (RFC 9110 section 13.1.5: a weak tag is never sent, a
  // date only for want of a tag); empty: none to send.
  [[nodiscard]] std::string IfRange() const;
};

// The record as the text of its file, and back: nullopt for a text that is
// not a whole record of this kind (another shape, spans out of order or
// past the length, a validator with control bytes).
[[nodiscard]] std::string PartRecordText(const TPartRecord& Record);
[[nodiscard]] std::optional<TPartRecord> ParsePartRecord(std::string_view Text);

// The record at Path (file-system bytes); nullopt when it is missing,
// unreadable, larger than a record can be, or not a record.
[[nodiscard]] std::optional<TPartRecord> ReadPartRecord(const std::string& Path);
// Written as a new file renamed over Path, so a kill leaves the old record
// or the new one, whole. 0 or the errno value.
[[nodiscard]] int WritePartRecord(const std::string& Path, const TPartRecord& Record);

}  // namespace pixreel
