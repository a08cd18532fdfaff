#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pixreel {

// Whether Line may go into a request head as a header line of its own: a
// token for its name (RFC 9110 section 5.6.2), a ":", and a value without
// control bytes other than tab.
bool IsSendableHeader(std::string_view Line);

// Merges the user's header lines into a request head as curl does. Head is
// the request line and the header lines, each ended by CR LF, without the
// empty line that ends the head. A line of Extra whose name equals (letter
// case aside) the name of a header line of Head takes that line's place,
// with every other line of Extra of that name, in the order given; one with
// a blank value ("Name:") sends nothing, so that name's line alone drops
// it. The other lines of Extra follow Head's lines in the order given, a
// blank one left out. Lines that are not sendable are ignored.
std::string MergeHeaders(std::string_view Head, const std::vector<std::string>& Extra);

// Extra without the lines that carry the user's credentials, Authorization
// and Cookie with a value: what a redirect to another origin takes along
// (curl drops these two and keeps the others). A blank one stays: it only
// keeps a line out.
std::vector<std::string> WithoutCredentials(const std::vector<std::string>& Extra);

}  // namespace pixreel
