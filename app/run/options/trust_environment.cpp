/*
 * Settles the run's TLS trust from options and environment; a given --cacert wins over the
 * variable even when empty.
 */
#include "app/run/options/trust_environment.h"

namespace pixreel {

TTlsTrust ReadTlsTrust(const TRunOptions& Options, const TEnvironment& Env) {
  TTlsTrust trust;
  if (Options.CaFile) {
    trust.FCaFile = *Options.CaFile;
  } else if (const char* file = Env(kCaFileVariable)) {
    trust.FCaFile = file;
  }
  trust.FCaPath = Options.CaPath;
  trust.FInsecure = Options.Insecure;
  return trust;
}

}  // namespace pixreel
