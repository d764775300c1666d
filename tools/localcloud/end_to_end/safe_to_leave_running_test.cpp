// The stand-in on a machine with a browser: foreign hosts and pages are refused, the control API
// answers no other page, cross-origin headers go out once each, a body that never comes does not
// hold a connection for long, and no JSON nesting can bring the process down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "common/text.h"
#include "tools/localcloud/end_to_end/local_cloud_fixture.h"
#include "tools/localcloud/end_to_end/raw_socket.h"

namespace talvane::localcloud {
namespace {

// "GET /path HTTP/1.1" with a loopback Host (unless given) and the extra header lines.
std::string request(const std::string& line, const std::string& headers,
                    const std::string& host = "127.0.0.1", const std::string& body = "") {
  // The "Connection: close" header makes the server end the connection after it answers.
  // raw_exchange reads until recv returns 0, so without this header each exchange would wait out
  // the socket's read timeout.
  std::string out = line + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + headers;
  // Content-Length is sent only when there is a body. For "{}" the header is "Content-Length: 2".
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

int status_of(const std::string& answer) {
  // For "HTTP/1.1 403 Forbidden", substr(9, 3) gives "403". An empty answer from a failed
  // connection, or any other start, gives 0.
  return answer.size() > 12 && answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
}

// How often each header name (lower-cased) stands in the answer's head, as sent.
std::map<std::string, int> header_counts(const std::string& answer) {
  std::map<std::string, int> counts;
  // The head ends at the first blank line. If there is none, find gives npos and the whole answer
  // is scanned.
  std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  // The scan starts at the first CRLF, which skips the status line. Each pass takes the text
  // between start + 2 and the next CRLF, and the last line runs to the end of the head.
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    std::size_t end = head.find("\r\n", start + 2);
    std::string line = head.substr(start + 2, end == std::string::npos ? end : end - start - 2);
    // Lines without a colon are skipped. Names are lower-cased, so "Vary" and "vary" add to the
    // same count.
    if (auto colon = line.find(':'); colon != std::string::npos) {
      ++counts[ascii_lower(line.substr(0, colon))];
    }
    start = end;
  }
  return counts;
}

TEST_F(LocalCloudTest, RequestsForAnotherHostAreRefusedBeforeAnyServiceSeesThem) {
  int port = cloud_->port();
  // The hosts tried are a foreign name, the same name with a port, and a name that begins with the
  // loopback address but is not loopback.
  for (const char* host : {"rebound.example", "rebound.example:80", "127.0.0.1.nip.io"}) {
    std::string answer = raw_exchange(port, request("POST /dummy/x", "", host, "{}"));
    EXPECT_EQ(status_of(answer), 403) << host << "\n" << answer;
    EXPECT_NE(answer.find(R"({"error":)"), std::string::npos) << answer;
  }
  // A loopback name is accepted with any port, including port 1.
  EXPECT_EQ(status_of(raw_exchange(port, request("GET /health", "", "localhost:1"))), 200);
  // Nothing was logged under /dummy, which shows the refusals came before the request log.
  EXPECT_TRUE(control_get("/control/requests?prefix=/dummy").empty());
}

TEST_F(LocalCloudTest, ForeignPagesAreRefusedAndTheControlApiAnswersNoOtherPage) {
  int port = cloud_->port();
  struct Case {
    std::string line;
    std::string origin;
    int status;
  };
  // The dev page's origin may reach /dummy but not /control. A call with no Origin reaches
  // /control, and a refused preflight gets 403.
  const Case cases[] = {
      {"GET /dummy/x", "https://evil.example", 403},
      {"OPTIONS /dummy/x", "https://evil.example", 403},
      {"GET /dummy/x", "http://localhost:5173", 200},
      {"GET /control/requests", "http://localhost:5173", 403},
      {"GET /control/requests", "talvane://localhost", 403},
      {"OPTIONS /control/faults", "http://127.0.0.1:5173", 403},
      {"GET /control/requests", "", 200},
  };
  for (const auto& c : cases) {
    std::string headers;
    if (!c.origin.empty()) headers += "Origin: " + c.origin + "\r\n";
    // OPTIONS cases carry Access-Control-Request-Method, as a browser preflight does.
    if (c.line.starts_with("OPTIONS")) headers += "Access-Control-Request-Method: POST\r\n";
    std::string answer = raw_exchange(port, request(c.line, headers));
    EXPECT_EQ(status_of(answer), c.status) << c.line << " from " << c.origin << "\n" << answer;
    // Every refusal, and every /control answer even when it succeeds, must carry no Allow-Origin
    // header.
    if (c.status == 403 || c.line.find("/control") != std::string::npos) {
      EXPECT_EQ(header_counts(answer).count("access-control-allow-origin"), 0u) << answer;
    }
  }
}

TEST_F(LocalCloudTest, EachCrossOriginHeaderGoesOutOnce) {
  int port = cloud_->port();
  const std::string origin = "Origin: http://localhost:5173\r\n";
  std::string preflight = raw_exchange(
      port,
      request("OPTIONS /dummy/x", origin + "Access-Control-Request-Method: POST\r\n"
                                           "Access-Control-Request-Headers: authorization\r\n"));
  std::string plain = raw_exchange(port, request("GET /dummy/x", origin));
  EXPECT_EQ(status_of(preflight), 204) << preflight;
  EXPECT_EQ(status_of(plain), 200) << plain;
  for (const auto* answer : {&preflight, &plain}) {
    auto counts = header_counts(*answer);
    // Using operator[] inserts 0 for a missing name, so a missing Allow-Origin header fails here
    // as a count of 0.
    EXPECT_EQ(counts["access-control-allow-origin"], 1) << *answer;
    for (const auto& [name, count] : counts) {
      if (name.starts_with("access-control-") || name == "vary") {
        EXPECT_EQ(count, 1) << name << " in\n" << *answer;
      }
    }
  }
  EXPECT_EQ(header_counts(preflight)["access-control-allow-methods"], 1);
  EXPECT_NE(preflight.find("Access-Control-Allow-Origin: http://localhost:5173\r\n"),
            std::string::npos)
      << preflight;
}

TEST_F(LocalCloudTest, DeeplyNestedJsonIsInvalidEverywhereAndTheProcessLives) {
  // The body nests arrays 100000 deep, 200000 bytes in all.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto c = client();
  auto faults = c.Post("/control/faults", deep, "application/json");
  ASSERT_TRUE(faults);
  EXPECT_EQ(faults->status, 400) << faults->body;
  auto responses = c.Post("/openai/v1/responses", {{"Authorization", "Bearer test-key"}}, deep,
                          "application/json");
  ASSERT_TRUE(responses);
  EXPECT_EQ(responses->status, 400);
  // The rejected body is logged as text only. There is no parsed "json" entry, and body_bytes is
  // 200000.
  auto recorded = control_get("/control/requests?prefix=/openai");  // the log holds it as text
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].contains("json"));
  EXPECT_EQ(recorded[0]["body_bytes"], deep.size());
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST(LocalCloudReadDeadline, ABodyThatNeverArrivesLosesTheConnection) {
  LocalCloudOptions options;
  options.threads = 1;
  options.read_timeout = std::chrono::milliseconds(300);
  // This test uses its own instance, with one thread and a 300 ms read deadline.
  LocalCloud cloud(options);
  ASSERT_TRUE(cloud.start().ok());
  // The client waits far longer than the server's deadline: only the server can end this.
  int fd = connect_loopback(cloud.port(), 20);
  ASSERT_GE(fd, 0);
  // The request announces 1000 body bytes but sends only 8, so the server waits on a body that
  // never completes.
  ASSERT_TRUE(send_all(fd,
                       "POST /openai/v1/responses HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Content-Length: 1000\r\n\r\n{\"model\""));
  char buffer[256];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  // When recv returns 0, the server closed the connection. A client timeout would return -1
  // instead.
  EXPECT_EQ(n, 0) << "the server should have closed the connection";
}

}  // namespace
}  // namespace talvane::localcloud
