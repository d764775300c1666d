// The service under load and bad input: bodies past the cap in any transfer coding, JSON nested
// thousands deep, idle and slow connections, bursts of connections, malformed framing, and the
// leftovers of an interrupted write.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/api/api_fixture.h"

namespace talvane::testing {
namespace {

// The thread sanitizer's shadow memory grows with every byte the server touches, so resident
// memory says nothing about what the server keeps in that build.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

using namespace std::chrono_literals;

bool send_all(int sock, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Peak resident memory of a process, in kB.
long peak_rss_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string status_line(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Many sockets at once need more descriptors than the default soft limit.
void raise_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string nested(int depth) {
  return "{\"voice\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(ApiServiceTest, ChunkedBodyOverTheCapIsRefusedWithoutBeingKept) {
  // In the sanitizer build freed blocks wait in a quarantine of up to 256 MB and would count as
  // kept; without it the peak shows what the server itself holds.
  ASSERT_NO_FATAL_FAILURE(start({{"ASAN_OPTIONS", "quarantine_size_mb=0"}}));
  long before = peak_rss_kb(process_->pid());
  int sock = connect_loopback(port_);
  ASSERT_GE(sock, 0);
  ASSERT_TRUE(send_all(sock,
                       "PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // {"voice": "xxxx…"} in 1 MiB chunks, 25 MiB in all; the server may stop reading early.
  const std::string megabyte(1024 * 1024, 'x');
  auto chunk = [](std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return std::string(size) + std::string(data) + "\r\n";
  };
  bool sent = send_all(sock, chunk("{\"voice\": \""));
  for (int i = 0; sent && i < 25; ++i) sent = send_all(sock, chunk(megabyte));
  if (sent) send_all(sock, chunk("\"}") + "0\r\n\r\n");
  auto response = read_until_closed(sock, 20s);
  ::close(sock);
  EXPECT_EQ(status_line(response), "HTTP/1.1 413 Payload Too Large") << status_line(response);
  EXPECT_NE(response.find("{\"error\":\"Request body is too large.\",\"ok\":false}\n"),
            std::string::npos);

  // Nothing of it reached the settings file, and the peak memory stayed near the cap.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / ".talvane_language_settings.json"));
  long after = peak_rss_kb(process_->pid());
  if (!kThreadSanitizer) {
    EXPECT_LT(after - before, 64 * 1024)
        << "peak RSS grew from " << before << " to " << after << " kB";
  }
  auto health = client_->Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(ApiServiceTest, DeepNestingInABodyReadsAsABrokenBody) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto result = client_->Patch("/api/settings", nested(20000), "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(body_json(result)["voice"], "Calm");
  // Within the bound the value is taken, as its text form.
  auto shallow = client_->Patch("/api/settings", nested(3), "application/json");
  ASSERT_TRUE(shallow);
  EXPECT_EQ(body_json(shallow)["voice"], "[[[]]]");
  auto health = client_->Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(ApiServiceTest, DeeplyNestedSettingsFileGivesTheDefaultsAndTheServiceStarts) {
  write_file(data_dir() / ".talvane_language_settings.json", nested(20000));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(process_->wait_for_line("LOAD SETTINGS STATE WARN:", 5s));
  auto result = client_->Patch("/api/settings", R"({"toLanguage":"German"})", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(body_json(result)["voice"], "Calm");
  EXPECT_NE(read_file(data_dir() / ".talvane_language_settings.json").find("\"German\""),
            std::string::npos);
}

TEST_F(ApiServiceTest, LeftoverTempFilesOfAnInterruptedWriteAreRemovedAtStart) {
  // What kill -9 between writing and renaming leaves behind (the writer's pid is long gone).
  const std::string leftovers[] = {
      ".talvane_language_settings.json.tmp-2147483000-12345",
      ".talvane_language_settings_user-1.json.tmp-2147483001-6789",
  };
  for (const auto& name : leftovers) write_file(data_dir() / name, "{\"fromLang");
  write_file(data_dir() / ".talvane_language_settings.json", R"({"toLanguage": "French"})");
  ASSERT_NO_FATAL_FAILURE(start());
  for (const auto& name : leftovers) {
    EXPECT_FALSE(std::filesystem::exists(data_dir() / name)) << name;
  }
  auto result = client_->Patch("/api/settings", "{}", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(body_json(result)["toLanguage"], "French");
}

TEST_F(ApiServiceTest, IdleAndSlowConnectionsDoNotHoldBackARequest) {
  raise_descriptor_limit();
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int sock = connect_loopback(port_);
    ASSERT_GE(sock, 0);
    // Half say nothing, half send part of a header and stall.
    if (i % 2 == 1) send_all(sock, "GET /api/health HTTP/1.1\r\nHost: 127.");
    idle.push_back(sock);
  }
  // Well under the time any of them is given, so none has been closed yet.
  int sock = connect_loopback(port_);
  ASSERT_GE(sock, 0);
  ASSERT_TRUE(
      send_all(sock, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  auto response = read_until_closed(sock, 3s);
  ::close(sock);
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  for (int each : idle) ::close(each);
}

TEST_F(ApiServiceTest, ABurstOfConnectionsIsAnsweredWithoutDrops) {
  raise_descriptor_limit();
  ASSERT_NO_FATAL_FAILURE(start());
  constexpr int kConnections = 1000;
  std::vector<int> socks;
  const std::string request =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // All connection attempts are in flight at once, as a burst of clients makes them.
  for (int i = 0; i < kConnections; ++i) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socks.push_back(sock);
  }
  // Each gets its request once connected and its answer within a deadline far below the
  // seconds a dropped connection attempt waits before the kernel retries it.
  std::vector<std::string> received(kConnections);
  std::vector<bool> sent(kConnections, false), done(kConnections, false);
  int finished = 0;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (finished < kConnections && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> waiting;
    std::vector<int> index;
    for (int i = 0; i < kConnections; ++i) {
      if (done[i]) continue;
      waiting.push_back({socks[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0});
      index.push_back(i);
    }
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (size_t k = 0; k < waiting.size(); ++k) {
      int i = index[k];
      if (waiting[k].revents == 0) continue;
      if (!sent[i]) {
        sent[i] = ::send(socks[i], request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size());
        if (!sent[i]) done[i] = true, ++finished;
        continue;
      }
      char buffer[4096];
      auto n = ::recv(socks[i], buffer, sizeof buffer, 0);
      if (n > 0) {
        received[i].append(buffer, static_cast<size_t>(n));
      } else {
        done[i] = true;
        ++finished;
      }
    }
  }
  int answered = 0;
  for (int i = 0; i < kConnections; ++i) {
    if (received[i].rfind("HTTP/1.1 200 OK\r\n", 0) == 0) ++answered;
    ::close(socks[i]);
  }
  EXPECT_EQ(answered, kConnections);
}

TEST_F(ApiServiceTest, MalformedFramingIsABadRequest) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::pair<const char*, std::string> cases[] = {
      {"duplicated Content-Length",
       "PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
       "Content-Length: 2\r\n\r\n{}"},
      {"conflicting Content-Length",
       "PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
       "Content-Length: 40\r\n\r\n{}"},
      {"non-numeric Content-Length",
       "PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: two\r\n\r\n{}"},
      {"negative Content-Length",
       "PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -2\r\n\r\n{}"},
      {"both a length and a transfer coding",
       "PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"header line without a colon",
       "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nNoColonHere\r\n\r\n"},
      {"bad chunk size",
       "PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n"
       "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    auto response = raw_http_exchange(port_, request, 5s);
    EXPECT_EQ(status_line(response), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(response.find("{\"error\":\"Bad request.\",\"ok\":false}\n"), std::string::npos);
    EXPECT_NE(response.find("Connection: close\r\n"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir() / ".talvane_language_settings.json"));
}

TEST_F(ApiServiceTest, EveryHeaderIsSentOnceOnTheWire) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string requests[] = {
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: talvane://localhost\r\n"
      "Connection: close\r\n\r\n",
      "OPTIONS /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
      "GET /api/nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
      "PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}",
      "POST /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999\r\n\r\n",
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nNoColon\r\n\r\n",
  };
  const char* once[] = {
      "Access-Control-Allow-Origin: ",
      "Access-Control-Allow-Credentials: true\r\n",
      "Access-Control-Allow-Headers: ",
      "Access-Control-Allow-Methods: ",
      "Access-Control-Allow-Private-Network: true\r\n",
      "Content-Type: application/json\r\n",
      "Content-Length: ",
      "Connection: close\r\n",
  };
  for (const auto& request : requests) {
    auto response = raw_http_exchange(port_, request, 5s);
    auto head = response.substr(0, response.find("\r\n\r\n") + 2);
    SCOPED_TRACE(head);
    ASSERT_EQ(head.rfind("HTTP/1.1 ", 0), 0u);
    for (const char* header : once) EXPECT_EQ(count(head, std::string("\r\n") + header), 1);
    std::smatch length;
    ASSERT_TRUE(std::regex_search(head, length, std::regex("Content-Length: (\\d+)")));
    EXPECT_EQ(response.size() - head.size() - 2, std::stoul(length[1]));
  }
}

}  // namespace
}  // namespace talvane::testing
