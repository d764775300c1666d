#pragma once
// Password storage with libsodium's Argon2id string format.

#include <string>

namespace talvane::localcloud {

// `fast` uses libsodium's minimum cost, for test runs that create many users.
std::string hash_password(const std::string& password, bool fast);
bool verify_password(const std::string& hash, const std::string& password);

}  // namespace talvane::localcloud
