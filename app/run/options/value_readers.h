#pragma once
#include <cstdint>
#include <string>

namespace pixreel {

// How an option's text becomes its value: each reader takes the whole text
// or nothing, and leaves Out as it was when it refuses the text.

// A whole number from Min to Max, in decimal.
bool ReadBoundedCount(const std::string& Text, int64_t Min, int64_t Max, int32_t& Out);

// A finite number of seconds, 0 or more ("2.5").
bool ReadSeconds(const std::string& Text, double& Out);

// A count of bytes: "500", "64k", "10M", "2G" (curl's suffixes, as powers of
// 1024), that fits in 64 bits.
bool ReadBytes(const std::string& Text, int64_t& Out);

// A file's name: not empty, no NUL.
bool ReadFileName(const std::string& Text, std::string& Out);

// Why Name (a folder when Folder) cannot be read now, as an error's words
// after the flag (" needs a file name", ": cannot read NAME: ..."); empty
// when it can. Opened without waiting: a FIFO's writer may come later.
std::string ReadableProblem(const std::string& Name, bool Folder);

// Whether Text holds a CR or an LF, which no line of a request head may.
bool HoldsLineBreak(const std::string& Text);

}  // namespace pixreel
