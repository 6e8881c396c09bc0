#pragma once
// A certificate authority made for one test run, and a server certificate it
// signs for 127.0.0.1: the TLS doubles present the server certificate, the
// client under test trusts the authority's PEM text. Nothing here is ever
// written to the repository.

#include <string>

namespace tessary::test {

struct TlsIdentity {
  std::string ca_pem;    // what a client trusts
  std::string cert_pem;  // the server's certificate (IP 127.0.0.1 unless made for another)
  std::string key_pem;   // the server's private key
};

// A fresh authority and server certificate (EC P-256, valid for a day),
// made out to `subject` (a subjectAltName entry: "IP:127.0.0.1", or a name
// such as "DNS:other.example").
TlsIdentity make_test_identity(const std::string& subject = "IP:127.0.0.1");

}  // namespace tessary::test
