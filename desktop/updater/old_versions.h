#pragma once
// Keeps the user's versions folder from growing with every update. After a swap it holds the new
// version, the one `current` named before (to go back to) and the one running now; every older
// version folder goes.

#include <filesystem>
#include <string>
#include <vector>

namespace talvane::desktop {

// Removes from `versions` each version folder older than `installed` that is none of `keep` nor
// the folder `current` (beside `versions`) names. Only real folders named as versions are
// touched: links, files and dot-named entries (another install's staging folder) stay, and
// nothing is followed out of the folder. Failures leave the folder in place.
void remove_old_versions(const std::filesystem::path& versions, const std::string& installed,
                         const std::vector<std::filesystem::path>& keep);

}  // namespace talvane::desktop
