#pragma once
// A strict parser for multipart/form-data bodies (RFC 7578) as browsers and HTTP clients send
// them. Bounded: it never reads past the body and caps the number of parts and header sizes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvane {

struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // present for file parts
  std::string content_type;             // "text/plain" when the part names none
  bool content_type_given = false;      // the part had a Content-Type header
  std::string body;
};

// The boundary of a "multipart/form-data; boundary=..." content type; none for anything else.
std::optional<std::string> multipart_boundary(std::string_view content_type);

Result<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary);

// The first part of that name, if any.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name);

}  // namespace talvane
