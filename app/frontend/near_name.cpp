/*
 * Finds the known name a mistyped word most likely meant. DidYouMean words the result of
 * NearestName, which measures each candidate with TypoDistance; callers can take their limit from
 * NearEdits.
 */
#include "app/frontend/near_name.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace pixreel {

size_t TypoDistance(std::string_view A, std::string_view B) {
  // Optimal string alignment over three rows: the one before last for a
  // swap.
  const std::string a = LowerAscii(A), b = LowerAscii(B);
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      // The swap case: for "coutn" and "count" the last two letters cross, so the cost is that of
      // "cou" against "cou" plus one, 1 in all.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // After both swaps before and last hold the two newest rows, and row is the oldest buffer,
    // free to overwrite.
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

// Lengths 1 to 3 allow one edit, 4 and up two.
size_t NearEdits(size_t Length) { return std::min<size_t>(2, (Length + 2) / 3); }

std::optional<std::string> NearestName(std::string_view Word, const std::vector<std::string>& Names,
                                       size_t MaxEdits) {
  std::optional<std::string> nearest;
  size_t best = MaxEdits + 1;
  for (const std::string& name : Names) {
    const size_t edits = TypoDistance(Word, name);
    // Strictly less, so the earlier name wins a tie.
    if (edits < best) {
      best = edits;
      nearest = name;
    }
  }
  return nearest;
}

std::string DidYouMean(std::string_view Word, const std::vector<std::string>& Names, size_t MaxEdits) {
  const std::optional<std::string> nearest = NearestName(Word, Names, MaxEdits);
  return nearest ? "; did you mean " + *nearest + "?" : std::string();
}

}  // namespace pixreel
