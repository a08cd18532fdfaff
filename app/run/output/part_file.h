#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/run/output/part_record.h"

namespace pixreel {

// The hidden part file of a URL's body under -C -, in the folder its name
// goes into: ".pixreel-<hash of the URL>.part" (the final name, with its
// extension and stamp, is known only at the end), and its record beside it
// (".part.json", TPartRecord). The owner (TFileSink) writes the body into
// the file and tells the bytes on disk as they land; the record follows a
// little behind, written whole each time, so it never names more than the
// file holds after a kill. A part of a URL not in the run is never opened.
class TPartFile {
 public:
  // How much of every body the record may lag behind the file.
  static constexpr int64_t kRecordStep = int64_t{1} << 20;

  // What an answer's head tells of the body, for the record.
  struct TFacts {
    int64_t Length = -1;  // the whole body's; -1: unknown
    std::string ETag;
    std::string LastModified;
  };
  // What an earlier run (or try) left to continue.
  struct TFound {
    int64_t Held = 0;     // bytes from byte 0 in both the record and the file
    int64_t Length = -1;  // the whole body's, as the record has it
    std::string IfRange;  // TPartRecord::IfRange
    std::string ETag;     // the record's, for the 206 to match
    // A body fetched as ranges (--split): the record's ranges, and the
    // bytes it holds as spans, each cut to the file's size; empty else.
    std::vector<TPartRecord::TSpan> Ranges;
    std::vector<TPartRecord::TSpan> Spans;
  };

  // Dir: the folder (file-system bytes), Url: as the pattern made it.
  TPartFile(std::string Dir, std::string Url);

  // ".pixreel-" + 16 hex digits of a hash of Url + ".part".
  [[nodiscard]] static std::string NameFor(const std::string& Url);
  const std::string& Path() const { return path_; }
  const std::string& RecordPath() const { return record_path_; }

  // The record beside the part, read again: Held is the smaller of the
  // bytes it names and the file's size (the record may lag, and a file cut
  // short is believed). Held 0 for no part, or a record that is corrupt or
  // of another URL: the body starts over. A record found gives its facts
  // to the records written from then on.
  [[nodiscard]] TFound Find();
  // The part file for reading and writing, made when missing (Dir too:
  // MadeFolder), locked for this writer alone and cut to its first Keep
  // bytes; the record then names them. 0 or the errno value (EWOULDBLOCK:
  // another writer has it).
  [[nodiscard]] int Open(int64_t Keep, int& Fd, bool& MadeFolder);
  // The same for a part of ranges (Found, as Find gave it): nothing of the
  // file is cut but past Found.Length, which it is made long; the record
  // names Found's ranges and spans, before the file grows.
  [[nodiscard]] int OpenRanges(const TFound& Found, int& Fd, bool& MadeFolder);
  // The facts of the body from byte 0 to come, from its head; in the
  // record from its next write on. A part continued keeps those it has.
  void SetFacts(const TFacts& Facts);
  // A body (from byte 0, or continued at From): the record names From;
  // one that cannot be written is removed, since the bytes past From go.
  void Restart(int64_t From);
  // Bytes of the body in the file: the record follows once they are
  // kRecordStep past it, or at once with Now.
  void Held(int64_t OnDisk, bool Now);
  // A body fetched as ranges (--split): the record names Ranges and the
  // bytes Held, at once. Called once those bytes are in the file, by one
  // caller at a time. 0 or the errno value (the record on disk is then
  // the one before, which named no more bytes than this one).
  int HeldInRanges(std::vector<TPartRecord::TSpan> Ranges, std::vector<TPartRecord::TSpan> Held);
  // The record removed, and the file too when File.
  void Remove(bool File) const;

 private:
  // The file opened and locked, made when missing. 0 or the errno value.
  int OpenLocked(int& Fd, bool& MadeFolder);
  void WriteRecord(int64_t Held);

  std::string dir_;
  std::string path_;
  std::string record_path_;
  TPartRecord record_;
  int64_t recorded_ = -1;  // the bytes the record on disk names; -1: none written
};

}  // namespace pixreel
