// Measures talvane-api from process start to its first healthy answer, and its resident memory
// when idle. Budgets: start to healthy < 40 ms, idle resident memory < 16 MB.
//   build/bench/api_startup [runs] [other talvane-api ...]
// A sound server named by PULSE_SERVER and XDG_RUNTIME_DIR (tests/support/pulse_test_server.sh
// starts one) is handed on, so its device scan is measured too.
// Other builds of talvane-api (say, one of an earlier commit) are measured beside this one, their
// runs interleaved with its runs so that the machine's load falls on all of them alike.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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

struct Figures {
  std::vector<double> millis;
  long idle_kb = -1;
};

// One start of `program`: the time to its first healthy answer, and its idle memory when asked.
bool measure_start(const std::string& program, const TempDir& dir, bool idle_memory,
                   Figures& figures) {
  const int port = 20000 + static_cast<int>(::getpid() % 20000);
  const std::string health =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::map<std::string, std::string> env{{"HOME", dir.path().string()},
                                         {"TALVANE_APP_DATA_DIR", (dir.path() / "data").string()},
                                         {"API_PORT", std::to_string(port)}};
  for (const char* name : {"PULSE_SERVER", "XDG_RUNTIME_DIR"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  auto started = steady_clock::now();
  ServiceProcess process(ProcessOptions{program, dir.path(), env});
  while (raw_http_exchange(port, health, milliseconds(500)).rfind("HTTP/1.1 200", 0) != 0) {
    if (process.wait_for_exit(milliseconds(0))) {
      std::fprintf(stderr, "%s exited during start-up\n", program.c_str());
      for (const auto& line : process.lines()) std::fprintf(stderr, "  %s\n", line.c_str());
      for (const auto& line : process.error_lines()) std::fprintf(stderr, "  %s\n", line.c_str());
      return false;
    }
    std::this_thread::sleep_for(microseconds(500));
    if (steady_clock::now() - started > seconds(10)) {
      std::fprintf(stderr, "%s did not become healthy\n", program.c_str());
      return false;
    }
  }
  figures.millis.push_back(duration<double, std::milli>(steady_clock::now() - started).count());
  if (idle_memory) {
    std::this_thread::sleep_for(seconds(2));  // idle: no requests
    figures.idle_kb = resident_kb(process.pid());
  }
  process.send_signal(SIGTERM);
  process.wait_for_exit(seconds(10));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<std::string> programs{TALVANE_API_BIN};
  for (int i = 2; i < argc; ++i) programs.emplace_back(argv[i]);
  TempDir dir;
  std::vector<Figures> figures(programs.size());
  for (int run = 0; run < runs; ++run) {
    for (size_t p = 0; p < programs.size(); ++p) {
      if (!measure_start(programs[p], dir, run == 0, figures[p])) return 1;
    }
  }
  for (size_t p = 0; p < programs.size(); ++p) {
    auto& millis = figures[p].millis;
    std::sort(millis.begin(), millis.end());
    if (programs.size() > 1) std::printf("%s\n", programs[p].c_str());
    std::printf(
        "talvane-api start to healthy: median %.1f ms, best %.1f ms, worst %.1f ms over %d runs "
        "(budget < 40 ms)\n",
        millis[millis.size() / 2], millis.front(), millis.back(), runs);
    std::printf("talvane-api idle resident memory: %.1f MB (budget < 16 MB)\n",
                figures[p].idle_kb / 1024.0);
  }
  return 0;
}
