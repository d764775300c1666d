// Measures talvane-api from process start to its first healthy answer, and its resident memory
// when idle. Budgets: start to healthy < 150 ms, idle resident memory < 40 MB.
//   build/bench/api_startup [runs]

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/service_process.h"

using namespace std::chrono;
using talvane::testing::ProcessOptions;
using talvane::testing::raw_http_exchange;
using talvane::testing::ServiceProcess;
using talvane::testing::TempDir;

namespace {

long resident_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  TempDir dir;
  const int port = 20000 + static_cast<int>(::getpid() % 20000);
  const std::string health =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

  std::vector<double> millis;
  long idle_kb = -1;
  for (int run = 0; run < runs; ++run) {
    auto started = steady_clock::now();
    ServiceProcess process(ProcessOptions{TALVANE_API_BIN, dir.path(),
                                          {{"HOME", dir.path().string()},
                                           {"TALVANE_APP_DATA_DIR", (dir.path() / "data").string()},
                                           {"API_PORT", std::to_string(port)}}});
    while (raw_http_exchange(port, health, milliseconds(500)).rfind("HTTP/1.1 200", 0) != 0) {
      if (process.wait_for_exit(milliseconds(0))) {
        std::fprintf(stderr, "talvane-api exited during start-up\n");
        return 1;
      }
      std::this_thread::sleep_for(microseconds(500));
      if (steady_clock::now() - started > seconds(10)) {
        std::fprintf(stderr, "talvane-api did not become healthy\n");
        return 1;
      }
    }
    millis.push_back(duration<double, std::milli>(steady_clock::now() - started).count());
    if (run == 0) {
      std::this_thread::sleep_for(seconds(2));  // idle: no requests
      idle_kb = resident_kb(process.pid());
    }
    process.send_signal(SIGTERM);
    process.wait_for_exit(seconds(10));
  }
  std::sort(millis.begin(), millis.end());
  std::printf("talvane-api start to healthy: median %.1f ms, best %.1f ms, worst %.1f ms over %d runs "
              "(budget < 150 ms)\n",
              millis[millis.size() / 2], millis.front(), millis.back(), runs);
  std::printf("talvane-api idle resident memory: %.1f MB (budget < 40 MB)\n", idle_kb / 1024.0);
  return 0;
}
