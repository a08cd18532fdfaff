#pragma once
#include <string>

namespace pixreel {

// What a TLS connection trusts. Checked (the default): the system's trust
// store (OpenSSL's folder of hashed certificate names, or SSL_CERT_DIR's;
// the bundle file is not read), and also the CA certificates of CaFile and of CaPath (a folder of
// certificates under their subject hash names, as openssl rehash makes
// them); the chain and the host name are checked. Insecure: nothing is
// checked, but the connection is TLS all the same.
struct TTlsTrust {
  std::string FCaFile;  // empty: none
  std::string FCaPath;  // empty: none
  bool FInsecure = false;

  // One text per setting, the same for two settings only when they are
  // equal: no part holds a zero byte.
  std::string Key() const {
    std::string key = FCaFile;
    key += '\0';
    key += FCaPath;
    key += '\0';
    key += FInsecure ? "insecure" : "checked";
    return key;
  }
};

}  // namespace pixreel
