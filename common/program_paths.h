#pragma once
// Where the running program and the files that ship with it live.

#include <filesystem>

namespace talvane {

// The directory holding the running executable (resolved through /proc/self/exe).
std::filesystem::path executable_dir();

// The directory of the service's own program files: what ships beside the executable
// (talvane_certs/, an optional .env). Today that is the executable's directory.
std::filesystem::path program_dir();

}  // namespace talvane
