#include "engine/http/wire.h"

namespace pixreel {

const std::string kCrLf = "\r\n";

}  // namespace pixreel
