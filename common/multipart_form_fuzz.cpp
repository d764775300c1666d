// Feeds arbitrary bytes to the multipart parser. Inputs starting with an even byte are raw: the
// first line is the Content-Type header and the rest the body. Odd ones are wrapped in a
// well-formed frame (their first line as the disposition parameters, the rest as the content) so
// the fuzzer also reaches the header and content paths without guessing a boundary.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/multipart_form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvane;
  if (size == 0) return 0;
  const bool framed = (data[0] & 1) != 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t newline = input.find('\n');
  std::string_view first = input.substr(0, newline);
  std::string_view rest =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  std::string body;
  std::string boundary = "fuzz-boundary";
  if (framed) {
    body = "--" + boundary + "\r\nContent-Disposition: form-data; " + std::string(first) +
           "\r\n\r\n" + std::string(rest) + "\r\n--" + boundary + "--\r\n";
  } else {
    body = std::string(rest);
    boundary = multipart_boundary(first).value_or(boundary);
  }
  auto parts = parse_multipart(body, boundary);
  if (parts.ok()) {
    for (const auto& part : *parts)
      if (part.name.empty() || part.body.size() > body.size()) __builtin_trap();
  }
  return 0;
}
