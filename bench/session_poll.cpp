// The interface's polling during a running session, measured on the real programs: 50 clients
// each asking for GET /api/session/live-state and GET /api/app-state every 650 ms (as many
// interface windows would), beside a Listen session on ALSA test devices with talvane-localcloud
// for every provider; and the service's resident memory and CPU meanwhile.
//   build/bench/session_poll [clients] [seconds] [talvane-api]
// The last argument measures another build of talvane-api (say, one of an earlier commit).
// Budgets: p99 < 3 ms and max < 10 ms for the app state, p99 < 3 ms for the live state.

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/alsa_test_config.h"
#include "tests/support/localcloud_process.h"

using namespace std::chrono;
using nlohmann::json;
using namespace talvane::testing;

namespace {

// Each client starts a turn every period, with one live-state request and one app-state request;
// 50 clients make about 50 × 2 / 0.65 ≈ 154 requests a second.
constexpr auto kPollPeriod = milliseconds(650);

// Resident set size in kB from the VmRSS line of /proc/<pid>/status, or -1 when the file or the
// line cannot be read.
long resident_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // rfind at position 0 tests the prefix; stol skips the spaces after the colon and stops before
    // " kB".
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// User plus system CPU time of a process, in clock ticks.
long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 2, the command name, sits in parentheses and may itself hold spaces or ')', so parsing
  // resumes after the last ')' and its space, at field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Numbering starts at 3 to match proc(5): utime is field 14 and stime field 15, and the loop
  // stops once stime is read.
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// Shared by every client thread; the mutex guards both vectors of milliseconds and the failure
// count.
struct Latencies {
  std::mutex mutex;
  std::vector<double> live_state, app_state;
  int failures = 0;
};

// `budget_max` 0 for none.
void report(const char* name, std::vector<double> millis, double budget_p99, double budget_max) {
  if (millis.empty()) {
    std::printf("%-28s no answers\n", name);
    return;
  }
  std::sort(millis.begin(), millis.end());
  // at(q) takes the element at floor(q·n), clamped to the last one: with n=200 the p99 is index
  // 198, with n=50 it is index 49, the maximum.
  auto at = [&](double q) {
    return millis[std::min(millis.size() - 1, size_t(q * millis.size()))];
  };
  std::printf("%-28s n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms (budget p99 < %.0f ms: %s", name,
              millis.size(), at(0.5), at(0.99), millis.back(), budget_p99,
              at(0.99) < budget_p99 ? "ok" : "OVER");
  if (budget_max > 0) {
    std::printf(", max < %.0f ms: %s", budget_max, millis.back() < budget_max ? "ok" : "OVER");
  }
  std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-numeric argument; zero clients start no threads, and both reports then
  // print "no answers".
  const int clients = argc > 1 ? std::atoi(argv[1]) : 50;
  const int seconds_to_run = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string api_program = argc > 3 ? argv[3] : TALVANE_API_BIN;

  // A microphone that speaks for 1.4 s of every 2.5 s, and speakers.
  constexpr int kPeriodFrames = 120000;
  // A 220 Hz sine at amplitude 6000 fills frames 9600 to 76799 of each 120000-frame period, 0.2 s
  // to 1.6 s of every 2.5 s at 48 kHz. The buffer holds the run plus 10 s.
  std::vector<std::int16_t> tone(48000 * (seconds_to_run + 10));
  for (size_t i = 0; i < tone.size(); ++i) {
    if (i % kPeriodFrames >= 9600 && i % kPeriodFrames < 76800) {
      tone[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 220 * i / 48000.0));
    }
  }
  AlsaTestConfig alsa(
      {{"Bench Mic", AlsaTestDevice::Direction::capture, {48000}, 1, pcm_bytes(tone)},
       {"Bench Speakers", AlsaTestDevice::Direction::playback, {48000}, 2, {}}});

  LocalCloudProcess cloud(TALVANE_LOCALCLOUD_BIN);
  // Fast hashing is switched on, and the options are then read back for the anon key that the
  // sign-in sends as its apikey header.
  cloud.control("POST", "/accounts/options", {{"fast_password_hashing", true}});
  auto options = cloud.control("GET", "/accounts/options");
  json script = {{"utterances", json::array()}};
  const char* phrases[] = {"hola amigos buenos dias", "como estan ustedes hoy",
                           "muchas gracias por venir", "nos vemos muy pronto"};
  // One utterance per microphone period, 0.3 s into it, with the phrases in turn; a 15 s run gives
  // i from 0 to 7, eight utterances.
  for (int i = 0; i * 2.5 < seconds_to_run + 5; ++i) {
    script["utterances"].push_back({{"text", phrases[i % 4]}, {"start", 0.3 + 2.5 * i}});
  }
  cloud.control("POST", "/transcription/script", script);
  cloud.create_user("bench@example.com", "correct-horse-9");
  httplib::Client cloud_client("127.0.0.1", cloud.port());
  auto signed_in = cloud_client.Post(
      "/supabase/auth/v1/token?grant_type=password",
      httplib::Headers{{"apikey", options["anon_key"].get<std::string>()}},
      json{{"email", "bench@example.com"}, {"password", "correct-horse-9"}}.dump(),
      "application/json");
  // The access token is needed by the upload below and by every request to the service, so the run
  // stops without it.
  if (!signed_in || signed_in->status != 200) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  const std::string token = json::parse(signed_in->body)["access_token"];
  cloud_client.Post("/hosted/api/custom-voice",
                    httplib::Headers{{"Authorization", "Bearer " + token}},
                    httplib::MultipartFormDataItems{
                        {"audio", std::string(4000, '\x01'), "sample.wav", "audio/wav"}});

  TempDir home;
  auto env = cloud.api_env();
  // Home, data directory and trace log all live in the temporary directory, apart from the user's
  // own files.
  env["HOME"] = home.path().string();
  env["TALVANE_APP_DATA_DIR"] = (home.path() / "data").string();
  env["TALVANE_PERF_LOG"] = (home.path() / "trace.log").string();
  // Port 0 lets the service choose; wait_for_port yields the port it reports, or nothing when the
  // service does not start.
  env["API_PORT"] = "0";
  env["ALSA_CONFIG_PATH"] = alsa.config_file().string();
  env["AUDIO_INPUT_DEVICE"] = "Bench Mic";
  env["AUDIO_OUTPUT_DEVICE"] = "Bench Speakers";
  ServiceProcess api(ProcessOptions{api_program, home.path(), env});
  auto port = api.wait_for_port();
  if (!port) {
    std::fprintf(stderr, "talvane-api did not start\n");
    return 1;
  }
  httplib::Client control("127.0.0.1", *port);
  control.set_read_timeout(30);
  const httplib::Headers auth{{"Authorization", "Bearer " + token}};
  auto started = control.Post("/api/session/test/start", auth, "", "application/json");
  if (!started || started->status != 200) {
    std::fprintf(stderr, "session start failed: %s\n", started ? started->body.c_str() : "-");
    return 1;
  }
  // Waits up to 200 × 50 ms = 10 s for readiness; measuring goes ahead even if the session never
  // reports ready.
  for (int i = 0; i < 200; ++i) {
    auto status = control.Get("/api/session/status", auth);
    if (status && json::parse(status->body).value("ready", false)) break;
    std::this_thread::sleep_for(milliseconds(50));
  }

  // Reads of the account-state record are counted from here, so reads made during startup are left
  // out.
  const std::size_t record_reads_before =
      cloud.requests("/supabase/rest/v1/rpc/account_state_for_user").size();
  Latencies latencies;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  // CPU ticks and start time are taken before the threads launch, so their connection setup is
  // measured too.
  const long ticks_before = cpu_ticks(api.pid());
  const auto measured_from = steady_clock::now();
  long peak_rss = 0;
  for (int c = 0; c < clients; ++c) {
    // Each thread owns its client with keep-alive, so its requests reuse one connection;
    // latencies, done, port and auth are shared by reference.
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", *port);
      client.set_keep_alive(true);
      client.set_read_timeout(10);
      // Spread the clients over the period, as independent windows would be.
      std::this_thread::sleep_for(kPollPeriod * c / clients);
      while (!done) {
        const auto turn = steady_clock::now();
        for (const char* path : {"/api/session/live-state", "/api/app-state?fresh=0"}) {
          const auto sent = steady_clock::now();
          auto result = client.Get(path, auth);
          const double ms = duration<double, std::milli>(steady_clock::now() - sent).count();
          // The lock covers only the recording, after the request has returned, so threads do not
          // wait on each other's requests.
          std::lock_guard lock(latencies.mutex);
          if (!result || result->status != 200) {
            ++latencies.failures;
          } else {
            (path[5] == 's' ? latencies.live_state : latencies.app_state).push_back(ms);
          }
        }
        // Sleeping until turn start plus the period keeps a 650 ms cadence whatever the latency; a
        // turn longer than the period begins the next one at once.
        std::this_thread::sleep_until(turn + kPollPeriod);
      }
    });
  }
  while (steady_clock::now() - measured_from < seconds(seconds_to_run)) {
    // Sampled every 100 ms; the -1 for an unreadable file never exceeds the running maximum.
    peak_rss = std::max(peak_rss, resident_kb(api.pid()));
    std::this_thread::sleep_for(milliseconds(100));
  }
  // Each thread finishes its current turn, sleep included, so the measured time can exceed the
  // requested seconds by about a period; rates divide by elapsed for that reason.
  done = true;
  for (auto& thread : threads) thread.join();
  const double elapsed = duration<double>(steady_clock::now() - measured_from).count();
  // sysconf(_SC_CLK_TCK) turns ticks into seconds: 150 ticks at 100 a second is 1.5 s, or 10 % of
  // one core over 15 s.
  const double cpu_seconds =
      static_cast<double>(cpu_ticks(api.pid()) - ticks_before) / sysconf(_SC_CLK_TCK);
  const std::size_t record_reads =
      cloud.requests("/supabase/rest/v1/rpc/account_state_for_user").size() - record_reads_before;

  // Status and log are read before the stop, so they describe the session while it runs.
  auto status = control.Get("/api/session/status", auth);
  auto log = control.Get("/api/session/translation-log", auth);
  control.Post("/api/session/stop", auth, "", "application/json");

  std::printf("session_poll: %d clients every %lld ms for %.1f s during a Listen session\n",
              clients, static_cast<long long>(kPollPeriod.count()), elapsed);
  if (api_program != TALVANE_API_BIN) std::printf("talvane-api: %s\n", api_program.c_str());
  report("GET /api/session/live-state", latencies.live_state, 3, 0);
  report("GET /api/app-state?fresh=0", latencies.app_state, 3, 10);
  std::printf("failed requests             %d\n", latencies.failures);
  std::printf("account-state record reads  %zu (%.1f a second)\n", record_reads,
              static_cast<double>(record_reads) / elapsed);
  std::printf("service resident memory     peak %.1f MB\n", peak_rss / 1024.0);
  std::printf("service CPU                 %.1f %% of one core\n", 100 * cpu_seconds / elapsed);
  // Printed only when both requests got an answer.
  if (status && log) {
    auto session = json::parse(status->body);
    std::printf("session                     running=%s translation log entries=%zu\n",
                session.value("running", false) ? "yes" : "no",
                json::parse(log->body)["translationLog"].size());
  }
  if (std::getenv("SESSION_POLL_DEBUG")) {
    for (const auto& line : api.lines()) std::printf("  | %s\n", line.c_str());
  }
  return 0;
}
