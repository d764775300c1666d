/*
 * Unpacks a gzip-compressed ustar archive in memory, then writes it to disk. gunzip inflates with
 * a size cap, and read_package_archive walks the 512-byte headers, checking each checksum, number
 * field, entry type and path before it accepts any entry. write_entries then creates each entry
 * under a folder, refusing any name that already exists. Nothing is written if reading fails,
 * because reading finishes before writing starts.
 */
#include "desktop/updater/package_archive.h"

#include <zlib.h>

#include <fstream>
#include <optional>

namespace talvane::desktop {
namespace {

constexpr std::size_t kBlock = 512;

Result<std::string> gunzip(std::string_view in, std::uint64_t max_bytes) {
  // Zero-initialised so zlib uses its default allocators, which inflateInit2 requires.
  z_stream z{};
  // 16 + MAX_WBITS: a gzip wrapper, not raw zlib.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Error{"The update package is damaged"};
  std::string out;
  char chunk[64 * 1024];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR, Z_DATA_ERROR and similar results leave the loop, and the check below reports
    // the package as damaged.
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(chunk, sizeof chunk - z.avail_out);
    // The check comes after each chunk, so memory grows to at most max_bytes plus one 64 KiB chunk
    // before the refusal.
    if (out.size() > max_bytes) {
      inflateEnd(&z);
      return Error{"The update package is too large"};
    }
    // When no input is left and the output buffer was not filled, inflate cannot progress without
    // more input, so a truncated stream stops here instead of looping forever.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // input ended early
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return Error{"The update package is damaged"};
  return out;
}

std::string field(std::string_view header, std::size_t at, std::size_t size) {
  std::string_view f = header.substr(at, size);
  // A field that fills its whole width with no NUL is used in full. For example, a 100-character
  // name keeps all 100 characters.
  return std::string(f.substr(0, f.find('\0')));
}

std::optional<std::uint64_t> octal(std::string_view header, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  bool digits = false;
  // Leading spaces and NULs are skipped and the first one after a digit ends the number. For
  // example, "0000755\0" gives 493. A field that is all padding gives 0.
  for (char c : header.substr(at, size)) {
    if (c == '\0' || c == ' ') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return value;
}

bool checksum_ok(std::string_view header) {
  auto stored = octal(header, 148, 8);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  return stored && *stored == sum;
}

// A relative path of named parts; "./" prefixes and a trailing "/" are dropped.
std::optional<std::string> safe_path(std::string path) {
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // "./" alone becomes empty and is refused here, as is an absolute path.
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    // An empty part catches "a//b". "." and ".." parts catch any step outside the folder. For
    // example, "bin/../../evil" fails at its first "..".
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

}  // namespace

Result<std::vector<ArchiveEntry>> read_package_archive(std::string_view gzip_bytes,
                                                       std::uint64_t max_bytes) {
  auto tar = gunzip(gzip_bytes, max_bytes);
  if (!tar) return Error{tar.error()};
  // `rest` views `*tar`, which stays alive until the function returns.
  std::string_view rest = *tar;
  std::vector<ArchiveEntry> entries;
  while (true) {
    if (rest.size() < kBlock) return Error{"The update package is damaged"};
    std::string_view header = rest.substr(0, kBlock);
    // The first all-zero block ends the archive, and anything after it is ignored.
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // end of archive
    if (!checksum_ok(header)) return Error{"The update package is damaged"};
    const char type = header[156];
    auto size = octal(header, 124, 12);
    auto mode = octal(header, 100, 8);
    if (!size || !mode) return Error{"The update package is damaged"};
    std::string name = field(header, 0, 100);
    // The 155-byte prefix holds leading folders of long names and is joined only in ustar headers.
    if (header.substr(257, 5) == "ustar") {
      std::string prefix = field(header, 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    // '0' and the older '\0' are plain files and '5' is a folder. Links, devices and pipes are all
    // refused.
    if (type != '0' && type != '\0' && type != '5') {
      return Error{"The update package holds something other than files and folders: " + name};
    }
    auto path = safe_path(name);
    if (!path) return Error{"The update package names a path outside its folder: " + name};
    rest.remove_prefix(kBlock);
    // Data is padded to whole blocks. For example, 700 bytes take 1024, and a size of 0 takes
    // none.
    const std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    if (padded > rest.size()) return Error{"The update package is damaged"};
    ArchiveEntry entry;
    entry.path = *path;
    entry.directory = type == '5';
    // 0100 is the owner's execute bit, so 0755 counts as executable and 0644 does not.
    entry.executable = (*mode & 0100) != 0;
    if (!entry.directory) entry.data = std::string(rest.substr(0, *size));
    rest.remove_prefix(padded);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Status write_entries(const std::vector<ArchiveEntry>& entries,
                     const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  for (const auto& entry : entries) {
    const fs::path target = folder / entry.path;
    std::error_code error;
    // Parent folders are created even when the archive lists no folder entry for them.
    fs::create_directories(entry.directory ? target : target.parent_path(), error);
    if (error) return Error{"Could not write the update: " + error.message()};
    if (entry.directory) continue;
    // A folder or file of that name from an earlier entry is never followed or overwritten.
    if (fs::symlink_status(target).type() != fs::file_type::not_found) {
      return Error{"The update package names a file twice: " + entry.path};
    }
    std::ofstream out(target, std::ios::binary);
    out.write(entry.data.data(), static_cast<std::streamsize>(entry.data.size()));
    out.close();
    if (!out) return Error{"Could not write the update file " + entry.path};
    // Only the executable bit carries over from the archive. Files always get 0644 or 0755,
    // whatever other mode bits were stored.
    auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                 fs::perms::others_read;
    if (entry.executable)
      perms |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(target, perms, error);
    if (error) return Error{"Could not write the update: " + error.message()};
  }
  return ok_status();
}

}  // namespace talvane::desktop
