#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace pixreel {

// Where an incremental decoder hands its output, piece by piece, in order.
// False: the bytes could not be taken; the decoder stops.
using TByteOutput = std::function<bool(const uint8_t* Data, size_t Size)>;

}  // namespace pixreel
