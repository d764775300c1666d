/*
 * Tests of talvane-api's HTTP framing, cross-origin headers, request refusals, signal handling and
 * start-up configuration, each run against the real program. Most tests call start() to launch it
 * and then probe it either through client_ or over raw sockets, so that exact response bytes and
 * connection closing can be checked. The start-up failure tests instead build a ServiceProcess
 * from base_env() with one variable changed, wait for it to exit on its own, and read its exit
 * status and printed lines.
 */
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/api/api_fixture.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ApiServiceTest, HealthAnswersExactBytesAndClosesWhenAsked) {
  start();
  // The Host header names port 8790 while the service listens on port_, so the 200 expected here
  // requires that the port part of Host is not compared.
  auto response = raw_http_exchange(
      port_, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8790\r\nConnection: close\r\n\r\n");
  // rfind with position 0 is a starts-with check, and the whole response is printed when it fails.
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
  EXPECT_NE(response.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(response.find("Connection: close\r\n"), std::string::npos);
  // The body is compared byte for byte, trailing newline included.
  EXPECT_EQ(body_of(response), "{\"ok\":true}\n");
}

TEST_F(ApiServiceTest, KeepsTheConnectionOpenBetweenRequests) {
  start();
  // Two requests on one connection: the first keeps it open, the second closes it.
  RawConnection connection(port_);
  auto first = connection.exchange("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  EXPECT_EQ(body_of(first), "{\"ok\":true}\n");
  auto second = connection.exchange(
      "OPTIONS /anything HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(second.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << second;
  EXPECT_EQ(body_of(second), "{\"ok\":true}\n");
  // After the request that asked for Connection: close, the server must be the side that ends the
  // connection.
  EXPECT_TRUE(connection.closed_by_server());
}

TEST_F(ApiServiceTest, CrossOriginHeadersOnEveryKindOfAnswer) {
  start();
  struct Case {
    std::string method, path, origin;
    int status;
    std::string allowed_origin;
  };
  const Case cases[] = {
      {"OPTIONS", "/no/such/endpoint", "", 200, "http://localhost:1420"},
      {"GET", "/api/health", "talvane://localhost", 200, "talvane://localhost"},
      {"GET", "/api/health", "https://talvane.localhost", 200, "https://talvane.localhost"},
      {"GET", "/api/health", "http://127.0.0.1:5173", 200, "http://127.0.0.1:5173"},
      {"GET", "/api/health", "https://elsewhere.example", 200, "http://localhost:1420"},
      {"GET", "/api/nothing-here", "talvane://localhost", 404, "talvane://localhost"},
      {"POST", "/api/health", "", 405, "http://localhost:1420"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.origin);
    httplib::Headers headers;
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    request.headers = headers;
    // A hand-built request lets the method be any verb, OPTIONS included.
    auto result = client_->send(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), c.allowed_origin);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Private-Network"), "true");
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    // Only the preflight body is fixed; the other answers' bodies differ from case to case.
    if (c.method == "OPTIONS") {
      EXPECT_EQ(result->body, "{\"ok\":true}\n");
    }
  }
}

TEST_F(ApiServiceTest, RefusesForeignHostsForeignOriginsAndOversizedBodies) {
  start();
  // A foreign host name is refused with 403 even though the port is right.
  auto foreign_host = raw_http_exchange(
      port_, "GET /api/health HTTP/1.1\r\nHost: rebound.example:8790\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(foreign_host.rfind("HTTP/1.1 403", 0), 0u) << foreign_host;

  httplib::Headers evil{{"Origin", "https://evil.example"}};
  auto patched =
      client_->Patch("/api/settings", evil, R"({"toLanguage":"German"})", "application/json");
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->status, 403);
  // The settings file never appears, so the refused PATCH saved nothing.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / ".talvane_language_settings.json"));

  // The 21 MiB body must exceed the service's limit, which the expected 413 shows. The refusal is
  // still JSON and still carries the default allowed origin.
  auto huge = client_->Post("/api/settings", std::string(21 * 1024 * 1024, 'x'), "text/plain");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_EQ(huge->body, "{\"error\":\"Request body is too large.\",\"ok\":false}\n");
  EXPECT_EQ(huge->get_header_value("Access-Control-Allow-Origin"), "http://localhost:1420");

  // The service is still healthy afterwards.
  auto health = httplib::Client("127.0.0.1", port_).Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(ApiServiceTest, ShutdownSignalsExitCleanly) {
  // start() runs again for each signal, because the previous signal has already ended the service.
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    start();
    process_->send_signal(signal_number);
    // wait_for_exit comes back empty if the process is still running after 20 s.
    auto status = process_->wait_for_exit(20s);
    ASSERT_TRUE(status) << "talvane-api did not exit";
    EXPECT_EQ(*status, 0);
  }
}

TEST_F(ApiServiceTest, TakenPortFailsClearly) {
  // Binding to port 0 on loopback lets the kernel pick a free port. listen() makes that port truly
  // taken, and getsockname reads its number back.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  auto taken = std::to_string(ntohs(address.sin_port));

  auto env = base_env();
  env["API_PORT"] = taken;
  ServiceProcess process({TALVANE_API_BIN, work_dir(), env});
  auto status = process.wait_for_exit(20s);
  ::close(holder);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  // The failure message must name the address and the held port, and "running on" must never be
  // printed.
  auto line = process.wait_for_line("cannot listen on 127.0.0.1:" + taken, 1s);
  EXPECT_TRUE(line);
  // A 0 s timeout looks only at lines already printed and does not wait.
  EXPECT_FALSE(process.wait_for_line("running on", 0s));
  if (auto fault = process.fault()) ADD_FAILURE() << *fault;
}

TEST_F(ApiServiceTest, BadConfigurationStopsStartUpWithTheReason) {
  std::filesystem::create_directories(temp_.path());
  // plain-file is a regular file, so a data directory beneath it can never be created.
  write_file(temp_.path() / "plain-file", "x");
  const std::pair<const char*, std::string> cases[] = {
      {"API_PORT", "eighty"},
      {"TALVANE_APP_DATA_DIR", (temp_.path() / "plain-file" / "data").string()},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    auto env = base_env();
    env[name] = value;
    ServiceProcess process({TALVANE_API_BIN, work_dir(), env});
    auto status = process.wait_for_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    // Only a nonzero exit and an ERROR: line are required; the exact code is left open.
    EXPECT_TRUE(process.wait_for_line("ERROR:", 1s));
    if (auto fault = process.fault()) ADD_FAILURE() << *fault;
  }
}

TEST_F(ApiServiceTest, DotenvFromAParentFolderFillsOnlyWhatTheEnvironmentLacks) {
  write_file(temp_.path() / ".env",
             "FRONTEND_ORIGIN=http://from-dotenv.example\nAPI_HOST=10.9.9.9\n");
  start({{"API_HOST", "127.0.0.1"}});
  httplib::Headers headers{{"Origin", "http://from-dotenv.example"}};
  auto result = client_->Get("/api/health", headers);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "http://from-dotenv.example");
  EXPECT_TRUE(process_->wait_for_line("running on http://127.0.0.1:", 1s));
}

TEST_F(ApiServiceTest, DotenvBesideTheProgramOverridesTheEnvironment) {
  auto bin = temp_.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(TALVANE_API_BIN, bin / "talvane-api");
  write_file(bin / ".env", "FRONTEND_ORIGIN=http://beside-program.example\n");
  // Here the .env beside the program wins. Its origin is echoed back, while the environment's
  // origin is treated as foreign and falls back to the default.
  start({{"FRONTEND_ORIGIN", "http://from-environment.example"}}, bin / "talvane-api");
  for (const auto& [origin, allowed] :
       {std::pair{"http://beside-program.example", "http://beside-program.example"},
        std::pair{"http://from-environment.example", "http://localhost:1420"}}) {
    auto result = client_->Get("/api/health", httplib::Headers{{"Origin", origin}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), allowed);
  }
}

TEST_F(ApiServiceTest, RunsWithoutTheEngineWhenItsSettingsDoNotParse) {
  // A STREAMING_TICK_SEC that is not a number makes the service print an import error naming the
  // variable and skip the engine, while health still answers.
  start({{"STREAMING_TICK_SEC", "fast"}});
  auto line = process_->wait_for_line("IMPORT ERROR streaming:", 1s);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("STREAMING_TICK_SEC"), std::string::npos);
  EXPECT_FALSE(process_->wait_for_line("Using streaming engine", 0s));
  auto health = client_->Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "{\"ok\":true}\n");
}

}  // namespace
}  // namespace talvane::testing
