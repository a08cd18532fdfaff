#pragma once
#include <ctime>
#include <optional>
#include <string_view>

namespace pixreel {

// An HTTP date (RFC 9110 section 5.6.7): an IMF-fixdate, or one of the
// obsolete RFC 850 and asctime forms, as the whole value (blanks around it
// aside), in seconds since the epoch. The RFC 850 form's two-digit year is
// the next year with those digits as of Now, unless that is more than 50
// years ahead: then the most recent past one. Nothing for any other text,
// nor for a day its month does not have (31 Feb, 29 Feb 2023).
[[nodiscard]] std::optional<std::time_t> HttpDate(std::string_view Value, std::time_t Now);

}  // namespace pixreel
