#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pixreel {

// The {stamp}s of a run's names, taken in the series' order: each one past
// the one taken before, so that names never clash within a run and sort in
// the order they were taken. A stamp the clock gives that is not past the
// last one becomes the millisecond after it; a run of many files within
// one millisecond thus runs a few milliseconds ahead of the clock. Used on
// the run's thread.
class TStampSequence {
 public:
  // Now (the clock's stamp), or the millisecond after the last one taken
  // when Now is not past it. A Now that is not 17 digits is given as it is
  // (its names clash as "-1" names do).
  std::string Take(const std::string& Now);
  // The millisecond after the last one taken, which becomes the last: for
  // a name found taken in the folder. Nullopt when there is none (nothing
  // taken yet, or a stamp of another form).
  std::optional<std::string> Next();

 private:
  std::string last_;
};

// The 17-digit stamp (yyyyMMddHHnnsszzz) one millisecond later, with its
// carries ("20261231235959999" -> "20270101000000000"); nullopt for a text
// of another form.
std::optional<std::string> StampAfter(std::string_view Stamp);

}  // namespace pixreel
