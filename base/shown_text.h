#pragma once
#include <string>
#include <string_view>

namespace pixreel {

// A server's text as a memo line, the status bar or a failure line shows
// it: every byte below 0x20 and 0x7F becomes \xNN (two uppercase hex
// digits), so that the text can neither start a line of its own nor drive
// a terminal. Other bytes stay as they are, and the result escapes to
// itself. The batch run passes every text it shows through it.
std::string ShownText(std::string_view Text);

// A log text as the command line writes it: ESC and the other bytes below
// 0x20 become \xNN, except TAB, CR and LF, which the log's own lines use.
std::string ShownLogText(std::string_view Text);

}  // namespace pixreel
