/*
 * Tests is_allowed_host on its own, then tests HttpService::handle and answers_at_once through a
 * fixture. The fixture wires a Router with three endpoints into a service and calls handle
 * directly, without binding a port. Each dispatch case checks the status, the body when one is
 * given, and the full set of CORS headers.
 */
#include "backend/api_server/http/http_service.h"

#include <gtest/gtest.h>

namespace talvane::api {
namespace {

TEST(AllowedHost, LoopbackNamesOnly) {
  // Each tuple holds the Host header, the configured listen address and the expected result. A
  // loopback address followed by another domain must not pass.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"127.0.0.1:8790", "127.0.0.1", true},
      {"localhost:8790", "127.0.0.1", true},
      {"LOCALHOST", "127.0.0.1", true},
      {"[::1]:8790", "127.0.0.1", true},
      {"evil.example:8790", "127.0.0.1", false},
      {"127.0.0.1.evil.example", "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {"[::1]x", "127.0.0.1", false},
      {"192.168.1.5:8790", "192.168.1.5", true},  // the address the service was told to listen on
      {"evil.example", "0.0.0.0", false},
  };
  for (const auto& [host, api_host, allowed] : cases) {
    EXPECT_EQ(is_allowed_host(host, api_host), allowed) << host << " / " << api_host;
  }
}

class DispatchTest : public ::testing::Test {
 protected:
  // router_ and origins_ are declared before service_, so both exist before the service stores
  // references to them. The empty UserSync means no sync runs.
  DispatchTest() : origins_(ServiceConfig{}), service_(origins_, router_, "127.0.0.1", {}) {
    router_.add("GET", "/api/thing", [](ApiRequest&) { return json_response({{"ok", true}}); });
    router_.add("POST", "/api/echo",
                [](ApiRequest& request) { return json_response(request.body); });
    // Throws so that dispatch's catch turns it into a 500 with the generic error body.
    router_.add("GET", "/api/boom",
                [](ApiRequest&) -> ApiResponse { throw std::runtime_error("kaput"); });
  }

  // Host defaults to a loopback address so that cases pass the Host check; an empty host leaves
  // the header out entirely.
  ApiResponse call(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& origin = "", const std::string& host = "127.0.0.1:8790") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    if (!host.empty()) request.set_header("Host", host);
    if (!origin.empty()) request.set_header("Origin", origin);
    return service_.handle(request);
  }

  // Matches the name exactly and with case. "<missing>" makes an absent header fail the comparison
  // visibly.
  static std::string header(const ApiResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return "<missing>";
  }

  Router router_;
  OriginPolicy origins_;
  HttpService service_;
};

TEST_F(DispatchTest, StatusBodyAndAllowedOriginPerRequest) {
  struct Case {
    std::string method, path, body, origin;
    int status;
    std::string response_body;
    std::string allowed_origin;
  };
  // The expected allow-origin is the request's Origin when the policy accepts it, and otherwise
  // the localhost:1420 origin, as the evil and missing-origin cases show.
  const Case cases[] = {
      {"OPTIONS", "/no/such/path", "", "", 200, "{\"ok\":true}\n", "http://localhost:1420"},
      {"GET", "/api/thing", "", "talvane://localhost", 200, "{\"ok\":true}\n",
       "talvane://localhost"},
      {"GET", "/api/thing", "", "https://evil.example", 200, "{\"ok\":true}\n",
       "http://localhost:1420"},
      {"GET", "/api/thing", "", "http://app.talvane.localhost", 200, "{\"ok\":true}\n",
       "http://app.talvane.localhost"},
      {"GET", "/api/missing", "", "", 404, "{\"error\":\"Not found.\",\"ok\":false}\n",
       "http://localhost:1420"},
      {"DELETE", "/api/thing", "", "", 405, "{\"error\":\"Method not allowed.\",\"ok\":false}\n",
       "http://localhost:1420"},
      {"GET", "/api/boom", "", "", 500, "{\"error\":\"Internal server error.\",\"ok\":false}\n",
       "http://localhost:1420"},
      {"POST", "/api/echo", "{\"a\":\"b\"}", "", 200, "{\"a\":\"b\"}\n", "http://localhost:1420"},
      {"POST", "/api/echo", "{broken", "", 200, "{}\n", "http://localhost:1420"},
      {"POST", "/api/echo", "[1,2]", "", 200, "{}\n", "http://localhost:1420"},
      // Nested past the bound: read as a broken body, not walked level by level.
      {"POST", "/api/echo", "{\"voice\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
       "", 200, "{}\n", "http://localhost:1420"},
      {"BREW", "/api/thing", "", "", 400, "{\"error\":\"Bad request.\",\"ok\":false}\n",
       "http://localhost:1420"},
      {"POST", "/api/echo", "{}", "https://evil.example", 403, "", "http://localhost:1420"},
      {"POST", "/api/echo", "{}", "http://localhost:5173", 200, "{}\n", "http://localhost:5173"},
  };
  // Every case, including 403, 404, 405 and 500, must carry the same CORS headers.
  for (const auto& c : cases) {
    auto response = call(c.method, c.path, c.body, c.origin);
    SCOPED_TRACE(c.method + " " + c.path + " origin=" + c.origin);
    EXPECT_EQ(response.status, c.status);
    // An empty expected body means the body is not compared, as in the 403 origin refusal.
    if (!c.response_body.empty()) {
      EXPECT_EQ(response.body, c.response_body);
    }
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), c.allowed_origin);
    EXPECT_EQ(header(response, "Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(header(response, "Access-Control-Allow-Methods"),
              "GET, POST, PATCH, DELETE, OPTIONS");
    EXPECT_EQ(header(response, "Access-Control-Allow-Private-Network"), "true");
    EXPECT_EQ(header(response, "Access-Control-Allow-Headers"),
              "Content-Type, Authorization, X-Talvane-Desktop-Version, X-Talvane-Desktop-Platform");
  }
}

TEST_F(DispatchTest, ForeignHostIsRefusedBeforeAnyEndpointRuns) {
  EXPECT_EQ(call("GET", "/api/thing", "", "", "attacker.example:8790").status, 403);
  // With no Host header at all, the request is refused just like one with a foreign Host.
  EXPECT_EQ(call("GET", "/api/thing", "", "", "").status, 403);
  EXPECT_EQ(call("GET", "/api/thing", "", "", "localhost:8790").status, 200);
}

// Requests answered on the I/O thread must never reach an endpoint that may wait.
TEST_F(DispatchTest, OnlyRequestsThatReachNoWaitingEndpointAreAnsweredAtOnce) {
  // Registered so that /api/health has a handler; it is still answered at once, unlike /api/thing.
  router_.add("GET", "/api/health", [](ApiRequest&) { return json_response({{"ok", true}}); });
  struct Case {
    const char* method;
    const char* path;
    size_t body_bytes;
    bool at_once;
  };
  // Body size is checked first, so a 1 MB body sent to an unknown path still goes to a worker,
  // even though it would get a 404.
  const Case cases[] = {
      {"GET", "/api/health", 0, true},
      {"OPTIONS", "/api/thing", 0, true},
      {"OPTIONS", "/nowhere", 0, true},
      {"GET", "/nowhere", 0, true},       // not found
      {"DELETE", "/api/thing", 0, true},  // method not allowed
      {"BREW", "/api/thing", 0, true},    // unknown method
      {"GET", "/api/thing", 0, false},    // an endpoint: runs the sign-in sync first
      {"POST", "/api/echo", 10, false},
      {"POST", "/nowhere", 1024 * 1024, false},  // a large body is parsed on a worker
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    request.body.assign(c.body_bytes, ' ');
    request.set_header("Host", "127.0.0.1:8790");
    EXPECT_EQ(service_.answers_at_once(request), c.at_once) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace talvane::api
