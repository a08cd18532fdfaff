/*
 * Builds two certificate authorities and four server certificates by running openssl in a
 * temporary folder, all from the constructor. A CA must exist before it signs. Commands go through
 * Run, which keeps the first failure for Ok() and Error().
 */
#include "support/test_pki.h"

#include <cstdlib>
#include <fstream>

#include "support/files.h"

namespace pixreel::test {

namespace {
const char* const kKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
}

bool TestPki::Run(const std::string& command) {
  // After one failure the later commands are skipped, so error_ keeps the first cause.
  if (!error_.empty()) return false;
  // Standard input is empty so that openssl cannot wait at a prompt.
  const std::string full = "cd '" + dir_.Str() + "' && " + command + " >>openssl.log 2>&1 </dev/null";
  if (std::system(full.c_str()) != 0) {
    error_ = "failed: " + command + "\n" + ReadFile(dir_.Path() / "openssl.log");
    return false;
  }
  return true;
}

TestPki::TestPki() {
  // copy_extensions carries the request's subjectAltName into the certificate, and unique_subject
  // = no allows three certificates for localhost.
  dir_.Write("ca.cnf",
             "[ca]\ndefault_ca = test\n[test]\ndir = .\ndatabase = index.txt\nnew_certs_dir = .\n"
             "serial = serial\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
             "unique_subject = no\n[any]\ncommonName = supplied\n");
  dir_.Write("index.txt", "");
  dir_.Write("serial", "1000\n");
  auto ca = [&](const std::string& name, const std::string& cn) {
    Run(std::string("openssl req -x509 ") + kKey + " -keyout " + name + ".key -out " + name +
        ".pem -days 30 -subj '/CN=" + cn +
        "' -addext 'basicConstraints=critical,CA:TRUE'"
        " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  };
  // Signs a certificate for `dns` with the CA `issuer`, valid from..until
  // (openssl ca dates) or for 30 days when not given.
  auto server = [&](const std::string& name, const std::string& dns, const std::string& issuer,
                    const std::string& dates) {
    Run(std::string("openssl req ") + kKey + " -keyout " + name + ".key -out " + name +
        ".csr -subj '/CN=" + dns + "' -addext 'subjectAltName=DNS:" + dns + "'");
    // openssl ca takes explicit start and end dates, which the expired certificate needs; both
    // issuers share one index and serial file.
    Run("openssl ca -batch -notext -config ca.cnf -cert " + issuer + ".pem -keyfile " + issuer + ".key -in " +
        name + ".csr -out " + name + ".pem " + (dates.empty() ? "-days 30" : dates));
  };
  ca("ca", "Pixreel Test CA");
  // Not the CA that CaFile() names, so a client trusting only that one rejects what this signs.
  ca("rogue-ca", "Unknown Test CA");
  server("localhost", "localhost", "ca", "");
  server("other-host", "other.example", "ca", "");
  server("unknown-ca", "localhost", "rogue-ca", "");
  server("expired", "localhost", "ca", "-startdate 20200101000000Z -enddate 20200201000000Z");
}

std::string TestPki::NginxDirectives(const std::string& name) const {
  return "ssl_certificate " + Cert(name) + "; ssl_certificate_key " + Key(name) + ";";
}

}  // namespace pixreel::test
