/*
 * Builds gzip-compressed ustar archives in memory from TarEntry lists. Names, types, modes and
 * link targets are written as given, with no checks, so tests can produce bad packages. ustar lays
 * out the blocks and gzip wraps them with the same gzip header that package_archive.cpp expects.
 */
#pragma once
// Builds update packages (gzip-compressed ustar archives) in memory for tests, including ones a
// real packer would never make.

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace talvane::desktop::testing {

struct TarEntry {
  TarEntry(std::string name, std::string data = "", char type = '0', unsigned mode = 0644,
           std::string link = "")
      : name(std::move(name)),
        data(std::move(data)),
        type(type),
        mode(mode),
        link(std::move(link)) {}
  std::string name;
  std::string data;
  // The type byte is written unchecked, so a test can produce any entry kind.
  char type;  // '0' file, '5' folder, '2' symbolic link, '1' hard link, '6' pipe
  unsigned mode;
  std::string link;
};

inline std::string ustar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char header[512] = {};
    // A 100-character name fills the field with no NUL, which the reader accepts as a full-width
    // name.
    std::strncpy(header, e.name.c_str(), 100);
    // Seven octal digits plus the NUL from snprintf fill the 8-byte field exactly.
    std::snprintf(header + 100, 8, "%07o", e.mode);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    // Eleven digits hold sizes up to 8 GiB minus one.
    std::snprintf(header + 124, 12, "%011o", static_cast<unsigned>(e.data.size()));
    std::snprintf(header + 136, 12, "%011o", 0);
    header[156] = e.type;
    std::strncpy(header + 157, e.link.c_str(), 100);
    // "ustar" and NUL followed by version "00" is the magic the reader checks at offset 257.
    std::memcpy(header + 257,
                "ustar\0"
                "00",
                8);
    // The checksum is summed with its own field as spaces, matching checksum_ok.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    // Six digits and a NUL overwrite bytes 148 to 154, and byte 155 keeps its space, which octal()
    // reads as the end of the number.
    std::snprintf(header + 148, 8, "%06o", sum);
    out.append(header, 512);
    out += e.data;
    // The padding fills the last data block. For example, 700 bytes get 324 zeros, and 512 bytes
    // get none.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks end the archive, and the reader stops at the first.
  out.append(1024, '\0');
  return out;
}

inline std::string gzip(const std::string& data) {
  z_stream z{};
  // 16 + MAX_WBITS writes a gzip wrapper, the form gunzip expects.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound's size is large enough for one Z_FINISH call to write the whole stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A package with a talvane-ui and a bin/talvane-api that are shell scripts printing `label`.
inline std::string app_package(const std::string& label) {
  return gzip(ustar({{"talvane-ui", "#!/bin/sh\necho ui " + label + "\n", '0', 0755},
                     {"bin/", "", '5', 0755},
                     {"bin/talvane-api", "#!/bin/sh\necho api " + label + "\n", '0', 0755}}));
}

}  // namespace talvane::desktop::testing
