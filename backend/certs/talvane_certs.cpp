/*
 * Finds the CA bundle shipped next to the program and sets up TLS client verification with it,
 * falling back to the system's default certificate paths when the bundle is absent.
 */
#include "backend/certs/talvane_certs.h"

#include <stdlib.h>

#include <system_error>

#include "common/program_paths.h"

namespace talvane::certs {

std::filesystem::path shipped_ca_bundle_path() {
  return program_dir() / "talvane_certs" / "cacert.pem";
}

std::optional<std::filesystem::path> configure_ssl_certificates() {
  auto bundle = shipped_ca_bundle_path();
  std::error_code error;
  if (!std::filesystem::is_regular_file(bundle, error)) return std::nullopt;
  // Overwrite 0 keeps any value already set in the environment; the bundle path is returned either
  // way.
  setenv("SSL_CERT_FILE", bundle.c_str(), /*overwrite=*/0);
  setenv("CURL_CA_BUNDLE", bundle.c_str(), /*overwrite=*/0);
  return bundle;
}

boost::asio::ssl::context default_ssl_context() {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  if (auto bundle = configure_ssl_certificates()) {
    context.load_verify_file(bundle->string());
  } else {
    // Peer verification stays on in both branches.
    context.set_default_verify_paths();
  }
  return context;
}

}  // namespace talvane::certs
