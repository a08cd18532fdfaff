#pragma once
#include <cstdint>
#include <string>

namespace pixreel {

// The texts of a numbered series: the URL for each number of the pattern
// ("(*)" stands for the number), the number as put into it, and the
// progress text of a fetch. Pure functions; the run makes each URL when it
// reaches it, so that a count of 2^31-1 costs nothing up front.

// Text with '0's in front up to Width characters; longer text stays.
std::string ZeroPad(const std::string& Text, int Width);
// The count box's text as a number, as StrToIntDef reads it; 0 when it is
// none.
int32_t ReadCount(const std::string& Text);
// The number as put into the URL: padded to Width digits, or to the width
// of N when Width is 0, when Padding.
std::string NumberText(int32_t N, bool Padding, int32_t Index, int32_t Width = 0);
// The URL of number Index in a run up to N: every "(*)" of Pattern
// replaced by NumberText.
std::string UrlAt(const std::string& Pattern, int32_t N, bool Padding, int32_t Index, int32_t Width = 0);

}  // namespace pixreel
