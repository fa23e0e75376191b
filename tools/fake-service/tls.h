#pragma once
// A certificate authority and a server certificate for 127.0.0.1, made
// fresh for each run so that no key is ever kept on disk or in the source.

#include <expected>
#include <string>

namespace fake_service {

struct Pki {
  std::string ca_pem;    // the certificate a client is to trust
  std::string cert_pem;  // the server's certificate, for 127.0.0.1 and localhost
  std::string key_pem;   // the server's private key
};

std::expected<Pki, std::string> make_pki();

}  // namespace fake_service
