/*
 * Looks up the compiled-in interface files by request path and picks a content type from a file
 * name's extension.
 */
#include "desktop/shell/web_files.h"

#include <utility>

#include "desktop/shell/app_identity.h"

namespace talvane::desktop {

const WebFile* find_web_file(std::string_view request_path) {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  // Leading slashes are stripped first, so "/" and "//" both end up empty and name the entry
  // document. The lookup is then a linear scan for an exact path match.
  if (request_path.empty()) request_path = kEntryDocument;
  for (const auto& file : web_files()) {
    if (request_path == file.path) return &file;
  }
  return nullptr;
}

std::string mime_type_for(std::string_view path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [extension, type] : types) {
    std::string_view ext(extension);
    // Matching is by suffix, case-sensitive and in table order; "app.JS" or an unknown extension
    // falls through to the generic binary type.
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace talvane::desktop
