#pragma once
// The user's own copy of Talvane, which updates are installed into without root:
//
//   $XDG_DATA_HOME/talvane/ (else ~/.local/share/talvane/)
//     versions/<version>/   one unpacked package each: talvane-ui, bin/talvane-api, VERSION
//     current -> versions/<version>
//
// Installing unpacks into a staging folder beside the versions, moves it into place and then
// points `current` at it by renaming a new link over the old one, so at every moment `current`
// names a whole version. Older versions are then removed, but for the one `current` named before
// and the running one (see old_versions.h). At start the shell hands over to `current` when it is
// newer than itself (see find_newer_user_install).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "desktop/updater/package_archive.h"
#include "desktop/updater/version_order.h"

namespace talvane::desktop {

// The folder above, from the environment; none without XDG_DATA_HOME and HOME.
std::optional<std::filesystem::path> user_install_root();

// Installs the package's entries as `version` and makes it current. The entries must hold an
// executable "talvane-ui" and "bin/talvane-api". On failure `current` is as it was. The folder
// of `running_program`, when it is a version's, is kept with the previous one.
Status install_user_version(const std::filesystem::path& root, const std::string& version,
                            const std::vector<ArchiveEntry>& entries,
                            const std::filesystem::path& running_program = {});

// The current user install's talvane-ui when its VERSION is newer than `running_version` and it
// is not the running program itself.
std::optional<std::filesystem::path> find_newer_user_install(
    const std::filesystem::path& root, const std::string& running_version,
    const std::filesystem::path& running_program);

}  // namespace talvane::desktop
