#include "backend/net/http_client.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "common/env.h"
#include "common/text.h"
#include "backend/net/curl_handles.h"

namespace talvane::net {

namespace {

// How long one wait for network activity may last. Cancellation and libcurl's own timers wake
// the wait earlier; this only bounds a wait that nothing would otherwise end.
constexpr int kPollMs = 1000;
constexpr long kMaxRedirects = 10;

std::string resolve_ca_bundle(std::string configured) {
  if (!configured.empty()) return configured;
  return env_or("CURL_CA_BUNDLE", env_or("SSL_CERT_FILE", ""));
}

// The parsed URL, and its host for error sentences (the rest of a URL may hold secrets).
struct Target {
  CurlUrl url;
  std::string host;
};

Result<Target> parse_target(const std::string& text) {
  CurlUrl url(curl_url());
  if (!url) return Error{"Out of memory"};
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return Error{"Invalid request URL"};
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
  const bool web = scheme && (equal_ignoring_ascii_case(scheme, "http") ||
                              equal_ignoring_ascii_case(scheme, "https"));
  Target target{std::move(url), host ? host : ""};
  curl_free(scheme);
  curl_free(host);
  if (!web) return Error{"Unsupported URL scheme; use http or https"};
  return target;
}

// A line break in a header would let a value smuggle in headers or a second request.
bool is_valid_header(const std::string& name, const std::string& value) {
  if (name.empty() || name.find_first_of(":\r\n", 0) != std::string::npos) return false;
  if (name.find('\0') != std::string::npos) return false;
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string_view trim_view(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

const char* method_name(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kPatch:
      return "PATCH";
    case Method::kDelete:
      return "DELETE";
  }
  return "GET";
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// libcurl's detail lines name hosts, ports and certificate problems, never header values.
Error transport_error(CURLcode code, const std::string& host, const char* detail) {
  const std::string reason = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error{"Could not resolve host " + host};
    case CURLE_COULDNT_CONNECT:
      return Error{"Could not connect to " + host};
    case CURLE_OPERATION_TIMEDOUT:
      return Error{"Request to " + host + " timed out"};
    case CURLE_TOO_MANY_REDIRECTS:
      return Error{"Too many redirects from " + host};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error{"Unsupported URL scheme; use http or https"};
    case CURLE_URL_MALFORMAT:
      return Error{"Invalid request URL"};
    default:
      break;
  }
  if (is_tls_failure(code)) return Error{"Secure connection to " + host + " failed: " + reason};
  return Error{"Request to " + host + " failed: " + reason};
}

// One exchange: the easy handle with everything it points at, and what came back so far.
class Transfer {
 public:
  Transfer(const HttpRequest& request, std::string host)
      : request_(request), host_(std::move(host)) {}

  Status configure(CURLU* url, const ConnectionPool* pool, const std::string& ca_bundle);
  Result<HttpResponse> run(const ConnectionPool* pool, const CancelToken& cancel);

 private:
  Status set_headers();
  Status set_body();
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  // The blank line after a response's headers: hands the final response's head to
  // `on_headers`; false when the transfer is to stop.
  bool headers_ended();
  static size_t on_write(char* data, size_t size, size_t count, void* self);
  Result<HttpResponse> finish(CURLcode code);

  const HttpRequest& request_;
  std::string host_;
  // The easy handle refers to the header list and the form, so it is declared after them and
  // closed first.
  CurlSlist header_list_;
  CurlMime mime_;
  CurlEasy easy_;
  HttpResponse response_;
  bool aborted_ = false;
  std::exception_ptr callback_exception_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

Status Transfer::configure(CURLU* url, const ConnectionPool* pool, const std::string& ca_bundle) {
  easy_.reset(curl_easy_init());
  if (!easy_) return Error{"Out of memory"};
  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_CURLU, url);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Signals cannot be used to time out name lookups in a threaded program.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.timeout.count()));
  if (request_.read_timeout.count() > 0) {
    // No byte for that long ends the transfer (whole seconds are libcurl's unit).
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>(request_.read_timeout.count() / 1000)));
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // One request per connection at a time: an HTTP/2 connection in the shared pool could not be
  // multiplexed safely between transfers that each run their own multi handle.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (!ca_bundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_bundle.c_str());
  if (pool) curl_easy_setopt(easy, CURLOPT_SHARE, pool->share());
  if (Status body = set_body(); !body) return body;
  return set_headers();
}

Status Transfer::set_body() {
  CURL* easy = easy_.get();
  if (!request_.body.empty() && !request_.parts.empty()) {
    return Error{"A request cannot have both a body and multipart parts"};
  }
  // libcurl sends any body as a POST; every other method is named outright.
  if (request_.method != Method::kPost) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_name(request_.method));
  }
  if (!request_.parts.empty()) {
    mime_.reset(curl_mime_init(easy));
    if (!mime_) return Error{"Out of memory"};
    for (const MultipartPart& part : request_.parts) {
      curl_mimepart* field = curl_mime_addpart(mime_.get());
      if (!field) return Error{"Out of memory"};
      curl_mime_name(field, part.name.c_str());
      curl_mime_data(field, part.data.data(), part.data.size());
      if (part.filename) curl_mime_filename(field, part.filename->c_str());
      if (!part.content_type.empty()) curl_mime_type(field, part.content_type.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime_.get());
    return ok_status();
  }
  // A DELETE or GET without a body sends none; the other methods send an empty one.
  const bool has_body = !request_.body.empty() || request_.method == Method::kPost ||
                        request_.method == Method::kPut || request_.method == Method::kPatch;
  if (!has_body) return ok_status();
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request_.body.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
  return ok_status();
}

Status Transfer::set_headers() {
  bool has_content_type = false;
  bool has_expect = false;
  const auto append = [this](const std::string& line) {
    curl_slist* head = curl_slist_append(header_list_.get(), line.c_str());
    if (!head) return false;
    (void)header_list_.release();  // the same list, now one line longer
    header_list_.reset(head);
    return true;
  };
  for (const auto& [name, value] : request_.headers) {
    if (!is_valid_header(name, value)) return Error{"Invalid request header"};
    has_content_type = has_content_type || equal_ignoring_ascii_case(name, "content-type");
    has_expect = has_expect || equal_ignoring_ascii_case(name, "expect");
    // libcurl reads "Name:" as "remove Name"; "Name;" sends it with an empty value.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    if (!append(line)) return Error{"Out of memory"};
  }
  // Without this libcurl labels a plain body as a URL-encoded form.
  if (!has_content_type && request_.parts.empty() && !append("Content-Type:")) {
    return Error{"Out of memory"};
  }
  // Waiting for "100 Continue" costs a round trip, or a second with servers that never send it.
  if (!has_expect && !append("Expect:")) return Error{"Out of memory"};
  curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, header_list_.get());
  return ok_status();
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const size_t length = size * count;
  const std::string_view line = trim_view(std::string_view(data, length));
  if (line.empty()) return transfer.headers_ended() ? length : 0;
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) or redirect response came before this one.
    transfer.response_.headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer.response_.headers.emplace_back(std::string(trim_view(line.substr(0, colon))),
                                            std::string(trim_view(line.substr(colon + 1))));
  }
  return length;
}

bool Transfer::headers_ended() {
  const HttpRequest& request = request_;
  if (!request.on_headers) return true;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &response_.status);
  // An interim answer, or a redirect about to be followed, is not the response.
  const bool followed = request.follow_redirects && response_.status >= 300 &&
                        response_.status < 400 && response_.header("Location");
  if (response_.status < 200 || followed) return true;
  bool keep_going = false;
  try {
    keep_going = request.on_headers(response_);
  } catch (...) {
    callback_exception_ = std::current_exception();
  }
  if (keep_going) return true;
  aborted_ = true;
  return false;
}

size_t Transfer::on_write(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const size_t length = size * count;
  const HttpRequest& request = transfer.request_;
  if (!request.on_body) {
    transfer.response_.body.append(data, length);
    return length;
  }
  curl_easy_getinfo(transfer.easy_.get(), CURLINFO_RESPONSE_CODE, &transfer.response_.status);
  bool keep_going = false;
  try {
    keep_going = request.on_body(transfer.response_, std::string_view(data, length));
  } catch (...) {
    // An exception must not unwind through libcurl; it is rethrown once the transfer is closed.
    transfer.callback_exception_ = std::current_exception();
  }
  if (keep_going) return length;
  transfer.aborted_ = true;
  return CURL_WRITEFUNC_ERROR;
}

Result<HttpResponse> Transfer::run(const ConnectionPool* pool, const CancelToken& cancel) {
  CurlMulti multi(curl_multi_init());
  if (!multi) return Error{"Out of memory"};
  // Each transfer has its own multi handle, so the pool's limit is set on every one of them.
  if (pool) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, pool->max_idle_connections());
  if (curl_multi_add_handle(multi.get(), easy_.get()) != CURLM_OK) return Error{"Out of memory"};

  CURLcode code = CURLE_OK;
  bool cancelled = false;
  {
    CURLM* handle = multi.get();
    const CancelToken::Registration wake =
        cancel.on_cancel([handle] { curl_multi_wakeup(handle); });
    while (true) {
      if (cancel.cancelled()) {
        cancelled = true;
        break;
      }
      int running = 0;
      CURLMcode status = curl_multi_perform(handle, &running);
      if (status == CURLM_OK && running == 0) break;
      if (status == CURLM_OK) status = curl_multi_poll(handle, nullptr, 0, kPollMs, nullptr);
      if (status != CURLM_OK) {
        curl_multi_remove_handle(handle, easy_.get());
        return Error{std::string("HTTP client failure: ") + curl_multi_strerror(status)};
      }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(handle, &queued)) {
      if (message->msg == CURLMSG_DONE) code = message->data.result;
    }
  }
  curl_multi_remove_handle(multi.get(), easy_.get());
  if (callback_exception_) std::rethrow_exception(callback_exception_);
  if (cancelled) return Error{std::string(kCancelledError)};
  return finish(code);
}

Result<HttpResponse> Transfer::finish(CURLcode code) {
  if (aborted_) return Error{std::string(kAbortedError)};
  if (code != CURLE_OK) return transport_error(code, host_, error_buffer_);
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &response_.status);
  return std::move(response_);
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options)
    : pool_(std::move(options.pool)), ca_bundle_(resolve_ca_bundle(std::move(options.ca_bundle))) {}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const CancelToken& cancel) const {
  // libcurl and the TLS library under it (a few megabytes) start with the first request, so a
  // service that never calls out never holds them.
  ensure_curl_initialized();
  if (cancel.cancelled()) return Error{std::string(kCancelledError)};
  Result<Target> target = parse_target(request.url);
  if (!target) return Error{target.error()};
  Transfer transfer(request, target->host);
  if (Status configured = transfer.configure(target->url.get(), pool_.get(), ca_bundle_);
      !configured) {
    return Error{configured.error()};
  }
  return transfer.run(pool_.get(), cancel);
}

}  // namespace talvane::net
