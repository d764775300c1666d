#pragma once
// TLS trust of every outbound connection: the CA bundle that ships with the service.

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <optional>

namespace talvane::certs {

// Where the shipped bundle lives: talvane_certs/cacert.pem beside the executable.
std::filesystem::path shipped_ca_bundle_path();

// Finds the shipped CA bundle; when it exists, sets SSL_CERT_FILE and CURL_CA_BUNDLE to it (each
// only when not already set) and returns its path. Without one it changes nothing.
std::optional<std::filesystem::path> configure_ssl_certificates();

// A client TLS context that trusts the shipped bundle when there is one, else the system's
// default trust store. Peer verification is on.
boost::asio::ssl::context default_ssl_context();

}  // namespace talvane::certs
