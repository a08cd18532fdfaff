/*
 * Compares and trims host names as views without copying, so Unbracketed's result lives only as
 * long as the caller's bytes.
 */
#include "base/host_name.h"

namespace pixreel {

bool LiesUnderDomain(std::string_view Host, std::string_view Domain) {
  // The strict size test guarantees a byte before Domain to compare with the dot.
  return Host.size() > Domain.size() && Host.ends_with(Domain) &&
         Host[Host.size() - Domain.size() - 1] == '.';
}

std::string_view Unbracketed(std::string_view Host) {
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') return Host.substr(1, Host.size() - 2);
  return Host;
}

}  // namespace pixreel
