#pragma once
// The update package: a gzip-compressed tar archive (ustar) of the application folder. Only
// plain files and folders with relative paths inside the archive are accepted; links, devices,
// absolute paths and ".." are refused before anything is written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvane::desktop {

struct ArchiveEntry {
  std::string path;  // relative, "/"-separated, no "." or ".." parts
  bool directory = false;
  bool executable = false;
  std::string data;
};

// Unpacks the archive into memory; `max_bytes` bounds the unpacked size.
Result<std::vector<ArchiveEntry>> read_package_archive(std::string_view gzip_bytes,
                                                       std::uint64_t max_bytes);

// Writes the entries under `folder` (which must exist and be empty).
Status write_entries(const std::vector<ArchiveEntry>& entries, const std::filesystem::path& folder);

}  // namespace talvane::desktop
