#pragma once
#include "app/run/options/proxy_environment.h"
#include "app/run/options/run_options.h"
#include "sockets/tls_trust.h"

namespace pixreel {

// Names a CA file trusted beside the system's store.
inline constexpr char kCaFileVariable[] = "PIXREEL_CA_FILE";

// What the run's https connections trust: --cacert's file, else the one
// PIXREEL_CA_FILE names (set but empty: none); --capath's folder;
// --insecure.
TTlsTrust ReadTlsTrust(const TRunOptions& Options, const TEnvironment& Env);

}  // namespace pixreel
