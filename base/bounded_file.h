#pragma once
#include <cstddef>
#include <string>

namespace pixreel {

// Reads what Fd holds, at most MaxBytes, into Text (appended). With
// Regular, Fd must be a regular file (a folder or a FIFO is refused before
// any read; a FIFO opened with O_NONBLOCK never hangs) and is read
// blocking from then on; without it (standard input) it is read as it is.
// Reads up to one byte past the bound, so a file that grows meanwhile, or
// a pipe that never ends, is refused as too large. False with Why in
// words ("it is a folder", "it is larger than 16 MiB", an errno text);
// Fd is not closed.
[[nodiscard]] bool ReadBoundedFile(int Fd, bool Regular, size_t MaxBytes, std::string& Text,
                                   std::string& Why);

}  // namespace pixreel
