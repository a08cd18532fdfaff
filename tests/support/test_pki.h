#pragma once
#include <string>

#include "support/temp_dir.h"

namespace pixreel::test {

// Throw-away certificates made with the openssl command: a trusted CA, and
// server certificates for localhost (good, expired, signed by an unknown
// CA) and for another host name.
class TestPki {
 public:
  TestPki();
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  std::string CaFile() const { return dir_.Str() + "/ca.pem"; }
  // Certificate and key files of each server certificate.
  std::string Cert(const std::string& name) const { return dir_.Str() + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return dir_.Str() + "/" + name + ".key"; }
  // nginx directives serving that certificate.
  std::string NginxDirectives(const std::string& name) const;

 private:
  bool Run(const std::string& command);

  TempDir dir_;
  std::string error_;
};

}  // namespace pixreel::test
