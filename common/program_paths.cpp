/*
 * Finds the running executable's directory through the /proc/self/exe link, and uses it as the
 * program directory.
 */
#include "common/program_paths.h"

#include <system_error>

namespace talvane {

std::filesystem::path executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the current directory is used instead.
  if (error) return std::filesystem::current_path(error);
  return exe.parent_path();
}

std::filesystem::path program_dir() {
  return executable_dir();
}

}  // namespace talvane
