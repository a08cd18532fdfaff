#pragma once
#include <stdexcept>

namespace pixreel {

// The toolkit's conversion error: "'%s' is not a valid integer value".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pixreel
