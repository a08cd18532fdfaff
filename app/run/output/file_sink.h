#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/run/output/body_sniffer.h"
#include "app/run/output/file_writer.h"
#include "app/run/output/part_file.h"
#include "app/run/output/save_files.h"
#include "app/run/output/taken_names.h"
#include "engine/http/body_sink.h"

namespace pixreel {

// A response body written to a file of the run's folder as it arrives. The
// file has no name until Keep links it into place: an unnamed file
// (O_TMPFILE), or where the file system has none a hidden ".P" name, made in
// the folder the name goes into (SetPlace), since a link cannot cross file
// systems and a subfolder may be a link to another one. A stop,
// a kill or a crash thus never leaves a partial file under a final name.
// Writes are gathered into one buffer of kBufferSize, so memory stays the
// same at any body size (taken at the first Write, and once the body is
// all in its file left for another sink's next one); a body that fits in
// it goes out at the end of its exchange (End), or in Keep. A body past kWriterFrom that the
// exchange receives into the sink's room (Room) is written by a thread of
// its own (TFileWriter) from there on, so that its reads do not wait for
// the disk; End waits until all of it is written. The thread pays only
// where the bytes reach its blocks without a copy: copied, they cost it
// more than the overlap gains. Begin, Write, Room and End run on the
// worker's thread, the rest on the run's, only while the worker is idle.
class TFileSink : public IBodySink {
 public:
  static constexpr size_t kBufferSize = size_t{256} * 1024;
  // Below it a thread's start and hand-overs cost more than they save, and
  // most bodies (a gallery's pictures) never reach it.
  static constexpr int64_t kWriterFrom = int64_t{2} * 1024 * 1024;

  // Folder in the file system's encoding; created with its parents when the
  // first bytes are written, or again in Keep when it has been removed.
  explicit TFileSink(std::string Folder);
  // Drops a body that was not kept.
  ~TFileSink() override;
  TFileSink(const TFileSink&) = delete;
  TFileSink& operator=(const TFileSink&) = delete;

  // ---- IBodySink ----
  // Drops what an earlier body wrote; never refuses.
  bool Begin() override;
  // Keeps the first Offset bytes of the current body and appends to them;
  // false when it holds fewer (or has failed).
  bool Resume(int64_t Offset) override;
  // False when the bytes held and Length would pass FMaxSize: the body is
  // dropped, as by a Write past it, before a byte of it comes.
  bool Announced(int64_t Length) override;
  // False once the file could not be created or written, or the body would
  // pass FMaxSize: the body is dropped and Keep reports why.
  bool Write(const uint8_t* Data, size_t Size) override;
  // Once the writer has started: room in its block, so that the bytes come
  // in without a copy.
  // Past kWriterFrom: room in the writer's block (started on the first
  // call past it), so that the bytes come in without a copy.
  std::span<uint8_t> Room(size_t Want) override;
  // A body still all in the buffer is written into its file, made in the
  // place (SetPlace), so that Keep on the run's thread has only to link it.
  // Where that fails, or the folder is not there yet, nothing changes:
  // Keep does it and tells why it failed.
  void End() override;

  // ---- Results ----
  // Bytes of the current body taken so far.
  int64_t Size() const { return size_; }
  bool Failed() const { return err_ != 0; }
  // The failure is a body past FMaxSize.
  bool TooLarge() const { return failure_ == TFailure::TooLarge; }
  // The current body's first bytes (up to kSniffBytes), for --sniff.
  std::span<const uint8_t> FirstBytes() const { return {head_.data(), head_used_}; }
  // Links the body into place under Name, a path relative to the folder
  // whose subfolders are created as needed, as ClashName(Name, n) for the
  // first n whose name is free ("-1", "-2", ... before the extension); an
  // existing file is never touched. On failure (also one of an earlier
  // Write) nothing is left and Error is the save's message for the final
  // name. The sink is then empty. With Modified (-R) the file has that
  // modification time before it takes its name; one the file system
  // refuses leaves the time of the save, and is no failure.
  [[nodiscard]] TSaveResult Keep(const std::string& Name, std::optional<std::time_t> Modified = std::nullopt);
  // The same, the first n tried being the one Taken tells: the names a run
  // took before are not tried again, and the name taken is told to Taken.
  // A folder made anew (removed during the run) makes Taken forget.
  [[nodiscard]] TSaveResult Keep(const std::string& Name, TTakenNames& Taken,
                                 std::optional<std::time_t> Modified = std::nullopt);
  // The name to try after one found taken, or nullopt for the "-n" rule
  // from there on.
  using TNextName = std::function<std::optional<std::string>()>;
  // The same, a name found taken giving way to Next's (a name whose stamp
  // moves on) rather than to its "-1"; Taken only counts the clashes.
  [[nodiscard]] TSaveResult Keep(const std::string& Name, TTakenNames& Taken, const TNextName& Next,
                                 std::optional<std::time_t> Modified);
  // The body's bytes all in its file: the buffer's memory goes until a
  // next Write needs it (a body that waits for its name).
  void ShedBuffer();
  // Drops the current body.
  void Discard();
  // The buffers the sinks left for the next bodies are freed (a run has
  // ended).
  static void DropSpareBuffers();
  // The subfolder of the folder ("a/b", or "" for the folder itself) the
  // next body's name goes into: its file is made there, the subfolder with
  // its parents when missing. A body whose file is made already stays where
  // it is; Keep copies it when its name is on another file system.
  void SetPlace(std::string Subfolder) { place_ = std::move(Subfolder); }

  // ---- A part file (-C -) ----
  // The next body goes into Part's file rather than an unnamed one, from
  // its first Held bytes on (an earlier run's, which the body continues:
  // Resume(Held)); the file is opened at once, cut to them. False, and
  // the sink empty without a part, when it cannot be opened (another
  // writer holds it). The file keeps its hidden name until
  // Keep renames it; a Discard, a failure or the sink's end leave it there
  // with its record, for a next run.
  bool TakePart(std::unique_ptr<TPartFile> Part, int64_t Held);
  // The same for a part an earlier run fetched as ranges (--split), as
  // Part's Find gave it: the file kept as it is, Found.Length long, for
  // the ranges to go on in place (PlacedWhole). A body that comes from
  // byte 0 (Begin) or continues one byte (Resume) cuts it as TakePart
  // would have.
  bool TakePartInRanges(std::unique_ptr<TPartFile> Part, const TPartFile::TFound& Found);
  bool HasPart() const { return part_ != nullptr; }
  // The part's path, or "" without one.
  std::string PartPath() const { return part_ ? part_->Path() : std::string(); }
  // On the worker's thread, before Begin: the facts of the body from
  // byte 0 to come, for the record.
  void SetPartFacts(const TPartFile::TFacts& Facts) {
    if (part_) part_->SetFacts(Facts);
  }
  // The body to come is none of the part's (an error page): the part is
  // left as it is and the sink is empty, as without it.
  void LeavePart() { Discard(); }
  // The folder the next body's file is made in (SetPlace).
  std::string PlaceDir() const { return place_.empty() ? folder_ : folder_ + "/" + place_; }
  // ---- Written in place (--split), on the worker's thread ----
  // The body's file made now in the place (SetPlace), Length bytes long
  // (posix_fallocate), for writes at offsets by several connections at
  // once; its descriptor, the sink's own, or -1 when it cannot be made
  // (the sink is then empty, as after Discard; a part's file stays
  // taken, emptied). A part's (-C -) is its own file, emptied first.
  int PlaceWhole(int64_t Length);
  // The file placed whole (PlaceWhole, TakePartInRanges) while its
  // ranges are written, and its part (-C -), whose record the ranges
  // keep meanwhile; -1 and null else.
  int PlacedWhole() const { return in_ranges_ ? fd_ : -1; }
  TPartFile* PartInPlace() const { return in_ranges_ ? part_.get() : nullptr; }
  // Those writes are over: the file's first Size bytes are the body, as if
  // written here, the rest cut off. WriteError (an errno value; 0: none)
  // fails the body as a refused Write does.
  void TookInPlace(int64_t Size, int WriteError);

  // ---- Settings ----
  // False: always a hidden name, as on a file system without O_TMPFILE.
  bool FUseUnnamedFile = true;
  // > 0: a body may hold at most this many bytes (--max-filesize); a write
  // past it fails, and nothing of it is written.
  int64_t FMaxSize = 0;

 private:
  enum class TFailure { None, Create, Write, TooLarge };
  // The body's file made in Dir, which is made when missing; a part's in
  // its own folder.
  bool Open(const std::string& Dir);
  // After bytes went out: the part's record follows them.
  void PartHeld(bool Now);
  // No body taken yet and no failure: the counts and the first bytes
  // forgotten, the file (if any) left as it is.
  void ForgetBody();
  // Whether the file open is the part's own.
  bool InPart() const { return part_ && !temp_path_.empty() && temp_path_ == part_->Path(); }
  // The body's file made anew in Dir with the bytes of the current one:
  // for a name on another file system than the file. 0 or the errno value.
  int MoveTo(const std::string& Dir);
  // Keep's steps. The modification time of -R given to the file, when
  // there is one.
  void StampModified(std::optional<std::time_t> Modified);
  // The file linked as the first free name, in a folder made anew when it
  // is missing and copied onto the name's file system when it is on
  // another. 0 or the errno value of the last link; Result names the last
  // name tried, TakenAt the n of the one taken.
  int LinkIntoPlace(const std::string& Name, const std::string& Dir, TTakenNames& Taken,
                    const TNextName& Next, std::optional<std::time_t> Modified, TSaveResult& Result,
                    int& TakenAt);
  // One pass over the names from the first Taken tells, or with Next from
  // Name (or from the last one tried, on a pass again) on through Next's:
  // the error of the last link (EEXIST when every one was taken), or 0.
  int LinkFirstFree(const std::string& Name, TTakenNames& Taken, const TNextName& Next, TSaveResult& Result,
                    int& TakenAt);
  // End's writes, before its buffer is parked.
  void EndBody();
  // The buffer, empty, goes to the spares for a next body's Write.
  void ParkBuffer();
  bool WriteOut(const uint8_t* Data, size_t Size);
  bool Flush();
  // Every byte handed to the writer is in the file and its thread has
  // ended; false (the body failed) when a write of it failed.
  bool DrainWriter();
  // The error of a failed link, or 0.
  int LinkAs(const std::string& Path);
  void Fail(TFailure Kind, int Err);
  void CloseFile();

  std::string folder_;
  std::string place_;  // see SetPlace
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;        // bytes waiting in buffer_, none while writer_ is active
  TFileWriter writer_;     // active once Room is asked past kWriterFrom
  int fd_ = -1;            // the body's file, once bytes have gone out
  std::string temp_path_;  // its hidden name; empty for an unnamed file
  int64_t size_ = 0;
  std::array<uint8_t, kSniffBytes> head_{};
  size_t head_used_ = 0;
  TFailure failure_ = TFailure::None;
  int err_ = 0;                      // errno of the failure
  std::unique_ptr<TPartFile> part_;  // -C -: the body's file is its file
  // A folder was made for a body since the last Keep: it may have been
  // removed during the run, and the names taken in it with it.
  bool made_folder_ = false;
  // The file is written at offsets by ranges (PlacedWhole): the sink's
  // size and the part's record are theirs until TookInPlace.
  bool in_ranges_ = false;
};

}  // namespace pixreel
