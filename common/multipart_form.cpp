/*
 * Parses multipart/form-data bodies into `FormPart` values. `multipart_boundary` takes the
 * boundary from a Content-Type header. `parse_multipart` walks the body from delimiter to
 * delimiter, and `parse_part_headers` turns each part's header block into a part. Both header
 * parsers share `parse_header_value` for the "type; name=value" syntax. Every failure is returned
 * as an `Error` sentence, and the body is never read past its end.
 */
#include "common/multipart_form.h"

#include <map>

#include "common/text.h"

namespace talvane {
namespace {

// At most 64 parts. A single part's header block may hold at most 16 KiB. A boundary may be at
// most 70 bytes long.
constexpr std::size_t kMaxParts = 64;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxBoundary = 70;

// The type and the parameters of a header value such as `form-data; name="a"; filename="b"`.
struct HeaderValue {
  std::string type;
  std::map<std::string, std::string> params;
};

// The type and the parameter names are lower-cased, and unquoted values are trimmed. The loop ends
// once `i` becomes npos because no ';' remains.
HeaderValue parse_header_value(std::string_view text) {
  HeaderValue out;
  std::size_t i = text.find(';');
  out.type = ascii_lower(trim(text.substr(0, i)));
  while (i != std::string_view::npos && i < text.size()) {
    ++i;  // past ';'
    std::size_t eq = i;
    while (eq < text.size() && text[eq] != '=' && text[eq] != ';') ++eq;
    std::string name = ascii_lower(trim(text.substr(i, eq - i)));
    std::string value;
    i = eq;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i < text.size() && text[i] == '"') {
        ++i;
        // A backslash takes the next byte literally. When the closing quote is missing, the value
        // runs to the end of the text.
        while (i < text.size() && text[i] != '"') {
          if (text[i] == '\\' && i + 1 < text.size()) ++i;
          value += text[i++];
        }
        if (i < text.size()) ++i;  // closing quote
        while (i < text.size() && text[i] != ';') ++i;
      } else {
        std::size_t end = text.find(';', i);
        value = trim(text.substr(i, end == std::string_view::npos ? text.size() - i : end - i));
        i = end;
      }
    }
    // The first occurrence of a parameter name wins, so a repeated "name" cannot replace it.
    if (!name.empty() && !out.params.count(name)) out.params[name] = value;
  }
  return out;
}

// The boundary must be 1 to 70 bytes long and free of CR, LF and NUL.
bool valid_boundary(std::string_view boundary) {
  if (boundary.empty() || boundary.size() > kMaxBoundary) return false;
  for (char c : boundary)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

Result<FormPart> parse_part_headers(std::string_view headers) {
  FormPart part;
  part.content_type = "text/plain";
  bool disposition = false;
  std::size_t pos = 0;
  while (pos < headers.size()) {
    std::size_t end = headers.find("\r\n", pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(pos, end - pos);
    pos = end + 2;
    std::size_t colon = line.find(':');
    // Lines are split on CRLF only. A bare LF stays inside a line.
    if (colon == std::string_view::npos) return Error{"a part header has no colon"};
    std::string name = ascii_lower(trim(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    if (name == "content-disposition") {
      HeaderValue parsed = parse_header_value(value);
      if (parsed.type != "form-data") return Error{"a part is not form-data"};
      auto field = parsed.params.find("name");
      if (field == parsed.params.end() || field->second.empty())
        return Error{"a part has no field name"};
      part.name = field->second;
      if (auto file = parsed.params.find("filename"); file != parsed.params.end()) {
        part.filename = file->second;
      } else if (auto starred = parsed.params.find("filename*"); starred != parsed.params.end()) {
        // "filename*" values such as "UTF-8''a.wav" keep only the text after the two quotes,
        // "a.wav". A plain "filename" takes precedence over it.
        std::size_t quotes = starred->second.find("''");
        part.filename =
            quotes == std::string::npos ? starred->second : starred->second.substr(quotes + 2);
      }
      disposition = true;
    } else if (name == "content-type") {
      part.content_type = trim(value);
      part.content_type_given = true;
    }
  }
  // A part whose header block is empty also ends here, because the loop never runs.
  if (!disposition) return Error{"a part has no Content-Disposition header"};
  return part;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  HeaderValue parsed = parse_header_value(content_type);
  if (parsed.type != "multipart/form-data") return std::nullopt;
  auto it = parsed.params.find("boundary");
  if (it == parsed.params.end() || !valid_boundary(it->second)) return std::nullopt;
  return it->second;
}

Result<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary) {
  if (!valid_boundary(boundary)) return Error{"the boundary is missing or too long"};
  const std::string delimiter = "--" + std::string(boundary);
  const std::string next_delimiter = "\r\n" + delimiter;
  std::size_t pos = 0;
  if (body.substr(0, delimiter.size()) != delimiter) {
    std::size_t found = body.find(next_delimiter);
    if (found == std::string_view::npos) return Error{"the body has no opening boundary"};
    // A preamble is skipped. `pos` is set to the "--" of the first delimiter found after a CRLF.
    pos = found + 2;
  }
  std::vector<FormPart> parts;
  while (true) {
    pos += delimiter.size();
    // "--" directly after the delimiter closes the body. Anything after it, the epilogue, is
    // ignored.
    if (body.substr(pos, 2) == "--") return parts;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return Error{"a boundary line is malformed"};
    pos += 2;
    std::size_t content_start;
    std::string_view headers;
    // An empty line right after the delimiter means the part has no headers. The part is then
    // refused in `parse_part_headers`.
    if (body.substr(pos, 2) == "\r\n") {
      content_start = pos + 2;
    } else {
      std::size_t header_end = body.find("\r\n\r\n", pos);
      if (header_end == std::string_view::npos) return Error{"a part's headers do not end"};
      if (header_end - pos > kMaxHeaderBytes) return Error{"a part's headers are too long"};
      headers = body.substr(pos, header_end - pos);
      content_start = header_end + 4;
    }
    // The content ends only at a full CRLF followed by the delimiter. Binary bytes such as CRLF
    // followed by "--x" stay inside the content.
    std::size_t content_end = body.find(next_delimiter, content_start);
    if (content_end == std::string_view::npos) return Error{"the body ends inside a part"};
    auto part = parse_part_headers(headers);
    if (!part) return Error{part.error()};
    part->body = std::string(body.substr(content_start, content_end - content_start));
    parts.push_back(std::move(*part));
    // The check runs after the push, so the 65th part is the one that fails.
    if (parts.size() > kMaxParts) return Error{"the body has too many parts"};
    // Skipping only the CRLF leaves `pos` on "--", which is where the next pass adds the
    // delimiter's length.
    pos = content_end + 2;
  }
}

// The pointer is into `parts` and stays valid only while that vector is not changed.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name) {
  for (const auto& part : parts)
    if (part.name == name) return &part;
  return nullptr;
}

}  // namespace talvane
