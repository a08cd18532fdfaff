/*
 * Carries one proxy's host and port; a default-made one is off.
 */
#pragma once
#include <cstdint>
#include <string>

namespace pixreel {

struct TProxySettings {
  std::string Host;
  uint16_t Port = 0;
  bool Enabled = false;
};

}  // namespace pixreel
