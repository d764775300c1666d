#pragma once
// The records of one outbound HTTP exchange: what to send and what came back.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane::net {

enum class Method { kGet, kPost, kPut, kPatch, kDelete };

// Name and value pairs in order; a name may repeat.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of the header `name`, compared without regard to letter case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// One part of a multipart/form-data body: a plain field, or a file with its name and type.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;  // set for a file part
  std::string content_type;             // empty: none for a field, libcurl's guess for a file

  static MultipartPart field(std::string name, std::string value);
  static MultipartPart file(std::string name, std::string filename, std::string data,
                            std::string content_type);
};

struct HttpResponse {
  long status = 0;
  Headers headers;   // of the final response, after any 1xx or followed redirect
  std::string body;  // empty when the body went to the request's `on_body`

  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

// Receives each piece of the body as it arrives. `head` holds the status and headers (its body
// stays empty). Returning false aborts the transfer.
using BodySink = std::function<bool(const HttpResponse& head, std::string_view chunk)>;
// Called once the final response's status and headers have all arrived, before any of its body.
// Returning false aborts the transfer.
using HeadSink = std::function<bool(const HttpResponse& head)>;

struct HttpRequest {
  Method method = Method::kGet;
  std::string url;  // http:// or https://
  Headers headers;
  // Either a body or multipart parts, not both. A body with a content type goes in `headers`.
  std::string body;
  std::vector<MultipartPart> parts;
  std::chrono::milliseconds connect_timeout{10'000};  // name lookup and handshakes included
  std::chrono::milliseconds timeout{30'000};          // the whole exchange; zero means no limit
  std::chrono::milliseconds read_timeout{0};          // longest wait for any byte; zero: none
  // libcurl drops Authorization when a redirect leaves the host, but sends every other header
  // (API keys among them) along: follow redirects only from a service that is trusted.
  bool follow_redirects = false;
  BodySink on_body;  // when set, the body is streamed here instead of kept in the response
  HeadSink on_headers;
};

}  // namespace talvane::net
