#pragma once
// Test helper: a self-signed certificate for 127.0.0.1 and localhost that is its own CA, made in
// memory with a fresh key, for servers that tests start on loopback.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace talvane::net::testing {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

struct TestCertificate {
  TestCertificate();

  std::unique_ptr<EVP_PKEY, KeyDeleter> key;
  std::unique_ptr<X509, CertDeleter> cert;

  std::string pem() const;      // the certificate
  std::string key_pem() const;  // its private key

 private:
  void add_extension(int nid, const char* value);
};

}  // namespace talvane::net::testing
