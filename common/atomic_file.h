#pragma once
// Replacing a file whole: readers see the old file or the new one, never half of either, and a
// crash leaves no partly written file behind.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace talvane {

// Writes `text` to a fresh temporary file beside `path`, created with `mode` (so a private file
// is never readable by others, not even for a moment), syncs it and renames it over `path`.
// The error names the path and the reason.
Status write_file_atomically(const std::filesystem::path& path, std::string_view text,
                             mode_t mode = 0644);

}  // namespace talvane
