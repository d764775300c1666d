/*
 * Builds a self-signed certificate in memory. The constructor makes a P-256 key, fills in the
 * certificate and signs it. pem() and key_pem() write the certificate or key into a memory BIO,
 * which drain() copies out and frees.
 */
#include "backend/net/test_certificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace talvane::net::testing {

namespace {

// Copies the BIO's buffer into a string, then frees the BIO, so callers must not touch it
// afterwards.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

}  // namespace

TestCertificate::TestCertificate() : key(EVP_EC_gen("P-256")), cert(X509_new()) {
  X509* x = cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago to a day ahead, so small clock differences do not make it
  // not-yet-valid.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24L * 3600);
  X509_set_pubkey(x, key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("talvane test"), -1, -1, 0);
  // Issuer equals subject, and the same key signs at the end. Extensions are added before
  // X509_sign so that the signature covers them.
  X509_set_issuer_name(x, name);
  add_extension(NID_basic_constraints, "critical,CA:TRUE");
  add_extension(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  X509_sign(x, key.get(), EVP_sha256());
}

void TestCertificate::add_extension(int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  X509_add_ext(cert.get(), extension, -1);
  X509_EXTENSION_free(extension);
}

std::string TestCertificate::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  return drain(bio);
}

std::string TestCertificate::key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return drain(bio);
}

}  // namespace talvane::net::testing
