#pragma once
// The interface's files, compiled into the executable, and how they are served.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::desktop {

struct WebFile {
  const char* path;  // relative, "/"-separated: "index.html", "assets/app.js"
  const unsigned char* data;
  size_t size;
};

// Generated at build time from the interface's build output (or the placeholder page).
const std::vector<WebFile>& web_files();

// The file a request path names ("/" is the entry document), or null.
const WebFile* find_web_file(std::string_view request_path);

// The content type for a file name by its extension.
std::string mime_type_for(std::string_view path);

}  // namespace talvane::desktop
