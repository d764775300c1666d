/*
 * Reply builders, CORS handling and request readers used by the emulated services, plus text
 * helpers. Replies are built as JSON, empty or redirect, and `with_cors` adds an any-origin header
 * set. `cors_preflight` builds a 200 preflight answer and passes it through `with_cors`. The
 * readers take the bearer token, query values and JSON bodies from an `HttpCall`. `trim`, `lower`,
 * `percent_encode` and `percent_decode` support the email and redirect checks and the query and
 * fragment builders.
 */
#include "tools/localcloud/http_util.h"

#include <algorithm>
#include <cctype>

namespace talvane::localcloud {

HttpReply json_reply(int status, const nlohmann::json& body) {
  HttpReply reply;
  reply.status = status;
  // Compact output, with invalid UTF-8 replaced rather than thrown on.
  reply.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return reply;
}

HttpReply empty_reply(int status) {
  HttpReply reply;
  reply.status = status;
  reply.content_type.clear();
  return reply;
}

HttpReply redirect_reply(int status, const std::string& location) {
  HttpReply reply = empty_reply(status);
  reply.headers.emplace_back("Location", location);
  return reply;
}

HttpReply cors_preflight(const HttpCall& call) {
  // This preflight answers 200, with the CORS headers added last by `with_cors`.
  HttpReply reply = empty_reply(200);
  std::string asked = call.header("Access-Control-Request-Headers");
  reply.headers.emplace_back("Access-Control-Allow-Methods",
                             "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  reply.headers.emplace_back(
      "Access-Control-Allow-Headers",
      asked.empty() ? "authorization, x-client-info, apikey, content-type, prefer, accept, "
                      "x-supabase-api-version, x-talvane-desktop-version, "
                      "x-talvane-desktop-platform"
                    : asked);
  reply.headers.emplace_back("Access-Control-Max-Age", "3600");
  return with_cors(std::move(reply));
}

HttpReply with_cors(HttpReply reply) {
  // "*" allows any origin and echoes none, so this set carries no credentials header.
  reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
  reply.headers.emplace_back("Access-Control-Expose-Headers",
                             "Content-Range, Location, X-Supabase-Api-Version");
  return reply;
}

std::string bearer_token(const HttpCall& call) {
  std::string value = trim(call.header("Authorization"));
  // 7 is the length of "bearer " with its single blank; a tab after the scheme fails the check,
  // while leading blanks are gone after trimming.
  if (value.size() < 7 || lower(value.substr(0, 7)) != "bearer ") return {};
  return trim(value.substr(7));
}

std::string query_value(const HttpCall& call, const std::string& name) {
  auto it = call.query.find(name);
  return it == call.query.end() ? std::string() : it->second;
}

std::optional<nlohmann::json> parse_json_body(const std::string& body) {
  if (trim(body).empty()) return nlohmann::json::object();
  // Passing false for exceptions makes bad JSON return a discarded value instead of throwing.
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string trim(std::string_view text) {
  // Characters pass through unsigned char because `isspace` on a negative char is undefined.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool plausible_email(const std::string& email) {
  if (email.size() > 255) return false;
  size_t at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos)
    return false;
  size_t dot = email.find('.', at + 2);
  if (dot == std::string::npos || dot + 1 >= email.size()) return false;
  return std::none_of(email.begin(), email.end(),
                      [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
}

bool safe_redirect_target(const std::string& url) {
  return (url.rfind("http://", 0) == 0 && url.size() > 7) ||
         (url.rfind("https://", 0) == 0 && url.size() > 8);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Letters, digits and "-_.~" stay as they are; every other byte becomes "%" and two upper-case
    // hex digits, so a blank is "%20", never "+".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first; a blank (0x20) gives "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c))
               ? (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10)
               : -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

std::string encode_params(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

}  // namespace

std::string with_query(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& params) {
  size_t hash = url.find('#');
  std::string base = url.substr(0, hash);
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  // A base that already has a query gets "&", otherwise "?"; any fragment is put back after the
  // new parameters.
  char joiner = base.find('?') == std::string::npos ? '?' : '&';
  return base + joiner + encode_params(params) + fragment;
}

std::string with_fragment(const std::string& url,
                          const std::vector<std::pair<std::string, std::string>>& params) {
  // Any existing fragment is replaced.
  return url.substr(0, url.find('#')) + "#" + encode_params(params);
}

std::string text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  // A non-string member gives the same empty text as an absent one.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace talvane::localcloud
