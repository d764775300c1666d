#pragma once
// multipart/form-data uploads (RFC 7578) read strictly. The stand-in judges what the product
// sends, so it keeps a reader of its own, written apart from the product's: a fault in how the
// product reads or writes a form cannot hide behind the same fault here. Bounded: it never reads
// past the body, and caps the number of parts and the size of each part's headers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvane::localcloud {

constexpr std::size_t kMaxFormFields = 64;
constexpr std::size_t kMaxFormHeaderBytes = 8 * 1024;

struct FormField {
  std::string name;
  std::optional<std::string> filename;  // present for a file, as sent (quotes are not undone)
  std::string content_type = "text/plain";
  std::string value;
};

// The boundary of a `multipart/form-data; boundary=...` content type; none for any other type or
// a boundary that is missing, given twice or not 1-70 of the characters a boundary may hold.
std::optional<std::string> form_data_boundary(std::string_view content_type);

// The fields of a body in the exact shape senders write: the first boundary at the very start,
// each part with a Content-Disposition of form-data and a name, the closing boundary at the end
// followed by nothing or a line end. Anything else is an error that says what is wrong.
Result<std::vector<FormField>> read_form_data(std::string_view body, std::string_view boundary);

// The first field of that name, if any.
const FormField* find_field(const std::vector<FormField>& fields, std::string_view name);

}  // namespace talvane::localcloud
