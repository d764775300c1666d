/*
 * Parses multipart/form-data strictly. form_data_boundary takes the boundary parameter out of a
 * Content-Type with read_word_and_parameters. read_form_data then walks the body from boundary to
 * boundary, passes each part's header block to read_part_headers, which uses the same parameter
 * reader on Content-Disposition, and takes the value up to the next CRLF and dashed boundary. Any
 * malformed shape returns an Error saying what is wrong instead of a partial list.
 */
#include "tools/localcloud/http/form_data.h"

#include <utility>

#include "common/text.h"

namespace talvane::localcloud {
namespace {

// RFC 2046 caps a boundary at 70 characters.
constexpr std::size_t kMaxBoundary = 70;

// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// RFC 2046 boundary characters.
bool is_boundary_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

bool valid_boundary(std::string_view boundary) {
  // RFC 2046 also forbids a boundary ending in a space, though spaces are allowed elsewhere in it.
  if (boundary.empty() || boundary.size() > kMaxBoundary || boundary.back() == ' ') return false;
  for (char c : boundary)
    if (!is_boundary_char(c)) return false;
  return true;
}

// A header value's leading word and its parameters, as in `form-data; name="a"; filename="b"`.
// Parameter names are lower-cased; quoted values are taken as they stand, since form senders
// percent-escape quotes and line ends instead of using backslashes.
struct WordAndParameters {
  std::string_view word;
  std::vector<std::pair<std::string, std::string>> parameters;

  // Names are stored lower-cased, so callers must ask with lower-case names.
  const std::string* parameter(std::string_view name) const {
    for (const auto& [key, value] : parameters)
      if (key == name) return &value;
    return nullptr;
  }
};

Result<WordAndParameters> read_word_and_parameters(std::string_view text) {
  std::size_t at = 0;
  auto skip_blanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  auto take_token = [&] {
    std::size_t start = at;
    while (at < text.size() && is_token_char(text[at])) ++at;
    return text.substr(start, at - start);
  };

  WordAndParameters out;
  skip_blanks();
  std::size_t start = at;
  while (at < text.size() && (is_token_char(text[at]) || text[at] == '/')) ++at;
  out.word = text.substr(start, at - start);
  if (out.word.empty()) return Error{"a header value has no type"};
  skip_blanks();
  while (at < text.size()) {
    // After the word only ';'-led parameters may follow, so text such as `form-data x` or a
    // trailing comma is refused.
    if (text[at] != ';') return Error{"a header value has text outside its parameters"};
    ++at;
    skip_blanks();
    std::string name;
    // Names are lower-cased so lookups ignore case; Name="a" is found as name.
    for (char c : take_token()) name += ascii_lower(c);
    if (name.empty() || at == text.size() || text[at] != '=')
      return Error{"a header parameter has no name or no value"};
    ++at;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      auto close = text.find('"', at + 1);
      if (close == std::string_view::npos) return Error{"a quoted header parameter does not end"};
      // The value runs to the next quote with no escape handling, so `name="a\"b"` gives `a\` and
      // then fails on the leftover `b"`.
      value = text.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      value = take_token();
      if (value.empty()) return Error{"a header parameter has no value"};
    }
    // A repeated parameter is an error, which is how a boundary given twice is refused.
    if (out.parameter(name)) return Error{"the header parameter " + name + " is given twice"};
    out.parameters.emplace_back(std::move(name), std::move(value));
    skip_blanks();
  }
  return out;
}

// A field from its header block (the lines between the boundary and the empty line).
Result<FormField> read_part_headers(std::string_view block) {
  FormField field;
  bool disposition_seen = false;
  bool type_seen = false;
  while (true) {
    auto end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    for (char c : line) {
      // Bytes below 0x20 other than tab, and DEL, are refused, so a lone CR or LF cannot sit
      // inside a header line.
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
        return Error{"a part header holds a control character"};
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Error{"a part header has no name"};
    std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!is_token_char(c)) return Error{"a part header's name is malformed"};
    std::string_view value = line.substr(colon + 1);
    // Blanks around the value are trimmed but not around the name, so `Name :` fails the token
    // check on its space.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);

    if (equal_ignoring_ascii_case(name, "Content-Disposition")) {
      if (disposition_seen) return Error{"a part has two Content-Disposition headers"};
      disposition_seen = true;
      auto disposition = read_word_and_parameters(value);
      if (!disposition) return Error{disposition.error()};
      if (!equal_ignoring_ascii_case(disposition->word, "form-data"))
        return Error{"a part is not form-data"};
      const std::string* field_name = disposition->parameter("name");
      // An empty name, as in name="", is refused like a missing one.
      if (!field_name || field_name->empty()) return Error{"a part has no field name"};
      field.name = *field_name;
      // The filename stays exactly as sent; even filename="" marks the field as a file.
      if (const std::string* filename = disposition->parameter("filename"))
        field.filename = *filename;
    } else if (equal_ignoring_ascii_case(name, "Content-Type")) {
      if (type_seen) return Error{"a part has two Content-Type headers"};
      type_seen = true;
      if (value.empty()) return Error{"a part's Content-Type is empty"};
      // Without this header the field keeps FormField's default of text/plain.
      field.content_type = value;
    }
    // Other part headers carry nothing a form field needs and are passed over.
    if (end == std::string_view::npos) break;
    // The block has no CRLF after its last line, so npos marks that line and ends the loop.
    block.remove_prefix(end + 2);
  }
  if (!disposition_seen) return Error{"a part has no Content-Disposition header"};
  return field;
}

}  // namespace

std::optional<std::string> form_data_boundary(std::string_view content_type) {
  // A Content-Type that fails to parse and a different media type both give no boundary.
  auto parsed = read_word_and_parameters(content_type);
  if (!parsed || !equal_ignoring_ascii_case(parsed->word, "multipart/form-data"))
    return std::nullopt;
  const std::string* boundary = parsed->parameter("boundary");
  if (!boundary || !valid_boundary(*boundary)) return std::nullopt;
  return *boundary;
}

Result<std::vector<FormField>> read_form_data(std::string_view body, std::string_view boundary) {
  if (!valid_boundary(boundary)) return Error{"the boundary is not a valid one"};
  const std::string dash_boundary = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash_boundary;
  // No preamble is allowed: the first dashed boundary must be the body's first bytes.
  if (!body.starts_with(dash_boundary)) return Error{"the body does not start with the boundary"};

  std::vector<FormField> fields;
  std::size_t at = dash_boundary.size();
  while (true) {
    std::string_view after = body.substr(at);
    // A boundary followed by "--" is the closing one; after it only nothing or a single CRLF may
    // follow.
    if (after.starts_with("--")) {
      after.remove_prefix(2);
      if (!after.empty() && after != "\r\n") return Error{"text follows the closing boundary"};
      // A body holding only the closing boundary has no fields and is refused.
      if (fields.empty()) return Error{"the body has no parts"};
      return fields;
    }
    // Anything else after a boundary is refused; for boundary b, a value containing CRLF then
    // "--bx" is matched as a delimiter and then fails here.
    if (!after.starts_with("\r\n")) return Error{"a boundary line is malformed"};
    at += 2;
    // Checked before each new part, so 64 parts pass and a 65th is refused.
    if (fields.size() == kMaxFormFields) return Error{"the body has too many parts"};

    // A CRLF right after the boundary line means an empty header block, and every part needs a
    // Content-Disposition.
    if (body.substr(at).starts_with("\r\n")) return Error{"a part has no headers"};
    // Headers end at the first empty line; the block passed on excludes that CRLF CRLF.
    auto headers_end = body.find("\r\n\r\n", at);
    if (headers_end == std::string_view::npos) return Error{"a part's headers do not end"};
    // The cap applies to the block between the boundary line and the empty line, at most 8192
    // bytes.
    if (headers_end - at > kMaxFormHeaderBytes) return Error{"a part's headers are too long"};
    auto field = read_part_headers(body.substr(at, headers_end - at));
    if (!field) return Error{field.error()};

    std::size_t value_start = headers_end + 4;
    // The delimiter begins with CRLF, so the line end before the next boundary is not part of the
    // value; for boundary b, `...\r\n\r\nhi\r\n--b--` gives the value hi.
    auto value_end = body.find(delimiter, value_start);
    if (value_end == std::string_view::npos) return Error{"the body ends inside a part"};
    field->value = body.substr(value_start, value_end - value_start);
    fields.push_back(std::move(*field));
    // at lands just after the next dashed boundary, where the loop decides between another part
    // and the close.
    at = value_end + delimiter.size();
  }
}

// Returns the first match, so later fields with the same name are never found this way; the
// pointer is valid only while fields lives unchanged.
const FormField* find_field(const std::vector<FormField>& fields, std::string_view name) {
  for (const auto& field : fields)
    if (field.name == name) return &field;
  return nullptr;
}

}  // namespace talvane::localcloud
