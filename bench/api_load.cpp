// The service frame under load, measured on the real programs: a burst of concurrent connections
// each asking for the health answer, and one client's requests while many idle connections are
// held open, with the resident memory of the server during both. The same client runs against
// talvane-localcloud's server as the reference.
//   build/bench/api_load [burst connections] [idle connections] [other talvane-api ...]
// Other builds of talvane-api (say, one of an earlier commit) are measured beside this one.
// Budgets (8 cores): burst of 2000 with 0 failures, p99 < 50 ms, max < 200 ms; a request with
// 1000 idle connections open < 5 ms.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/service_process.h"

using namespace std::chrono;
using talvane::testing::ProcessOptions;
using talvane::testing::RawConnection;
using talvane::testing::ServiceProcess;
using talvane::testing::TempDir;

namespace {

struct Server {
  const char* name;
  int pid;
  int port;
  std::string path;  // of the health answer
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;  // ms
  int failures = 0;
  long peak_rss_kb = 0;
};

long resident_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Samples the server's resident memory while a phase runs.
class MemoryWatch {
 public:
  explicit MemoryWatch(int pid)
      : thread_([this, pid] {
          while (!done_) {
            peak_ = std::max(peak_.load(), resident_kb(pid));
            std::this_thread::sleep_for(milliseconds(5));
          }
        }) {}
  long stop() {
    done_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

void percentiles(std::vector<double> millis, Figures& figures) {
  if (millis.empty()) return;
  std::sort(millis.begin(), millis.end());
  auto at = [&](double q) {
    return millis[std::min(millis.size() - 1, size_t(q * millis.size()))];
  };
  figures.p50 = at(0.50);
  figures.p99 = at(0.99);
  figures.max = millis.back();
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// One client thread's share of a burst: it connects its sockets a few at a time while answering
// the events of those already open, so no connection waits for the client to finish connecting
// the others. Latency runs from the connect call to the end of the answer.
struct BurstShare {
  std::vector<double> millis;
  int failures = 0;
};

BurstShare burst_share(const Server& server, int connections) {
  const std::string request =
      "GET " + server.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  struct Client {
    int sock = -1;
    steady_clock::time_point started;
    bool sent = false;
    std::string received;
  };
  std::vector<Client> clients(connections);
  BurstShare share;
  int poller = ::epoll_create1(EPOLL_CLOEXEC);
  auto address = loopback(server.port);
  int connected = 0;
  int open = connections;
  auto deadline = steady_clock::now() + seconds(60);
  std::vector<epoll_event> ready(256);
  while (open > 0 && steady_clock::now() < deadline) {
    for (int batch = 0; batch < 16 && connected < connections; ++batch, ++connected) {
      auto& client = clients[connected];
      client.sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      client.started = steady_clock::now();
      ::connect(client.sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
      epoll_event interest{EPOLLOUT | EPOLLIN, {.u32 = static_cast<uint32_t>(connected)}};
      ::epoll_ctl(poller, EPOLL_CTL_ADD, client.sock, &interest);
    }
    int wait_ms = connected < connections ? 0 : 100;
    int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), wait_ms);
    for (int k = 0; k < n; ++k) {
      auto& client = clients[ready[k].data.u32];
      if (!client.sent && (ready[k].events & EPOLLOUT)) {
        client.sent = ::send(client.sock, request.data(), request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request.size());
        epoll_event interest{EPOLLIN, {.u32 = ready[k].data.u32}};
        ::epoll_ctl(poller, EPOLL_CTL_MOD, client.sock, &interest);
        if (client.sent) continue;
      }
      char buffer[4096];
      ssize_t got = client.sent ? ::recv(client.sock, buffer, sizeof buffer, 0) : 0;
      if (got > 0) {
        client.received.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EAGAIN) continue;
      if (client.received.rfind("HTTP/1.1 200", 0) == 0) {
        share.millis.push_back(
            duration<double, std::milli>(steady_clock::now() - client.started).count());
      } else {
        ++share.failures;
      }
      ::epoll_ctl(poller, EPOLL_CTL_DEL, client.sock, nullptr);
      ::close(client.sock);
      client.sock = -1;
      --open;
    }
  }
  for (auto& client : clients) {
    if (client.sock >= 0) {
      ++share.failures;
      ::close(client.sock);
    }
  }
  share.failures += connections - connected;
  ::close(poller);
  return share;
}

// `connections` clients connect at once, from a few client threads, each sending one request and
// reading its answer until the server closes.
Figures burst(const Server& server, int connections, int client_threads) {
  MemoryWatch memory(server.pid);
  std::vector<BurstShare> shares(client_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < client_threads; ++t) {
    int count = connections / client_threads + (t < connections % client_threads ? 1 : 0);
    threads.emplace_back([&, t, count] { shares[t] = burst_share(server, count); });
  }
  for (auto& thread : threads) thread.join();
  Figures figures;
  std::vector<double> millis;
  for (auto& share : shares) {
    millis.insert(millis.end(), share.millis.begin(), share.millis.end());
    figures.failures += share.failures;
  }
  figures.peak_rss_kb = memory.stop();
  percentiles(std::move(millis), figures);
  return figures;
}

// `idle` connections are opened and left silent; one more client then sends `requests` requests
// one after another on a kept connection.
Figures with_idle_connections(const Server& server, int idle, int requests) {
  MemoryWatch memory(server.pid);
  std::vector<int> silent;
  auto address = loopback(server.port);
  for (int i = 0; i < idle; ++i) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      silent.push_back(sock);
    } else {
      ::close(sock);
    }
  }
  std::this_thread::sleep_for(milliseconds(200));  // every one of them accepted by now
  Figures figures;
  figures.failures = idle - static_cast<int>(silent.size());
  RawConnection connection(server.port);
  const std::string request = "GET " + server.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<double> millis;
  for (int i = 0; i < requests; ++i) {
    auto started = steady_clock::now();
    auto answer = connection.exchange(request, seconds(10));
    if (answer.rfind("HTTP/1.1 200", 0) != 0) {
      ++figures.failures;
      continue;
    }
    millis.push_back(duration<double, std::milli>(steady_clock::now() - started).count());
  }
  figures.peak_rss_kb = memory.stop();
  for (int sock : silent) ::close(sock);
  percentiles(std::move(millis), figures);
  return figures;
}

void print(const char* phase, const Server& server, const Figures& figures) {
  std::printf(
      "%-28s %-20s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  failures %4d  peak RSS %6.1f MB\n",
      phase, server.name, figures.p50, figures.p99, figures.max, figures.failures,
      figures.peak_rss_kb / 1024.0);
}

int port_of_localcloud(ServiceProcess& process) {
  if (!process.wait_for_line("LOCALCLOUD ready", seconds(30))) return -1;
  std::smatch match;
  for (const auto& line : process.lines()) {
    if (std::regex_search(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) {
      return std::stoi(match[1]);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int burst_size = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  int idle_count = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1000;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  TempDir dir;
  std::vector<std::string> programs{TALVANE_API_BIN};
  for (int i = 3; i < argc; ++i) programs.emplace_back(argv[i]);
  std::vector<std::unique_ptr<ServiceProcess>> apis;
  std::vector<std::string> names;
  std::vector<Server> servers;
  for (size_t p = 0; p < programs.size(); ++p) {
    auto data = dir.path() / ("data" + std::to_string(p));
    apis.push_back(
        std::make_unique<ServiceProcess>(ProcessOptions{programs[p],
                                                        dir.path(),
                                                        {{"HOME", dir.path().string()},
                                                         {"TALVANE_APP_DATA_DIR", data.string()},
                                                         {"API_PORT", "0"}}}));
    names.push_back(p == 0 ? "talvane-api" : "talvane-api #" + std::to_string(p));
    if (p > 0) std::printf("%s: %s\n", names.back().c_str(), programs[p].c_str());
  }
  for (size_t p = 0; p < programs.size(); ++p) {
    auto port = apis[p]->wait_for_port();
    if (!port) {
      std::fprintf(stderr, "%s did not start\n", programs[p].c_str());
      return 1;
    }
    servers.push_back({names[p].c_str(), apis[p]->pid(), *port, "/api/health"});
  }
  ServiceProcess cloud(ProcessOptions{TALVANE_LOCALCLOUD_BIN,
                                      dir.path(),
                                      {{"HOME", dir.path().string()}},
                                      {"--port", "0", "--state", (dir.path() / "cloud").string()}});
  int cloud_port = port_of_localcloud(cloud);
  if (cloud_port < 0) {
    std::fprintf(stderr, "a server did not start\n");
    return 1;
  }
  servers.push_back({"talvane-localcloud", cloud.pid(), cloud_port, "/health"});

  std::printf(
      "budgets: burst of %d: 0 failures, p99 < 50 ms, max < 200 ms; with %d idle "
      "connections: a request < 5 ms\n",
      burst_size, idle_count);
  for (const auto& server : servers) {
    std::printf("%-28s %-20s idle RSS %6.1f MB\n", "at rest", server.name,
                resident_kb(server.pid) / 1024.0);
    auto phase = "burst of " + std::to_string(burst_size);
    print(phase.c_str(), server, burst(server, burst_size, 4));
    phase = "request, " + std::to_string(idle_count) + " idle";
    print(phase.c_str(), server, with_idle_connections(server, idle_count, 200));
  }
  return 0;
}
