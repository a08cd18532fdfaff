#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixreel {

// The edits between two names as a typo makes them: a letter added, left
// out, changed, or two neighbours swapped, each one edit; ASCII letter case
// aside.
size_t TypoDistance(std::string_view A, std::string_view B);

// The edits a typo in a name of Length letters may make and the name still
// be near the one meant: a third of it, rounded up, at most 2.
size_t NearEdits(size_t Length);

// The name of Names nearest to Word when it is at most MaxEdits away (the
// first of the nearest), else none.
std::optional<std::string> NearestName(std::string_view Word, const std::vector<std::string>& Names,
                                       size_t MaxEdits);

// "; did you mean NAME?" for the nearest name, or "": the tail of an error
// that names Word.
std::string DidYouMean(std::string_view Word, const std::vector<std::string>& Names, size_t MaxEdits);

}  // namespace pixreel
