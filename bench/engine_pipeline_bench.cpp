// The engine's own overhead in a real session, with the providers' delays fixed at known values
// in the local cloud program. Budgets, each printed beside its figure:
//   last word of a segment received -> translation request sent          < 10 ms
//   first synthesis byte received   -> first frames written to the device < 5 ms
//   both together (the scheduler's tick included)                         < 15 ms
//   CPU of a running session with no speech                               < 3 % of one core
//   resident memory during a session                                      < 60 MB
//
// A loopback proxy between the engine and the local cloud stamps the bytes as they pass (the
// final transcription result arriving, the model request leaving, the first synthesis bytes
// arriving); a watcher stamps the output device's first frames as the ALSA test device records
// them. The providers' delays are printed beside the figures, so the overhead reads as a share of
// the whole mouth-to-ear time.
//   build/bench/engine_pipeline_bench [idle_seconds]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/engine/facade/vad_overlap_translator.h"
#include "tests/support/alsa_test_config.h"
#include "tests/support/localcloud_process.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono;
using nlohmann::json;
using talvane::testing::AlsaTestConfig;
using talvane::testing::AlsaTestDevice;
using talvane::testing::LocalCloudProcess;
using Time = steady_clock::time_point;

constexpr int kModelDelayMs = 300;
constexpr int kSpeechDelayMs = 150;
constexpr int kEndpointingMs = 300;
const char kMic[] = "Bench Mic";
const char kSpeakers[] = "Bench Speakers";

// Forwards loopback connections to the local cloud and stamps what passes.
class StampingProxy {
 public:
  enum class Kind { final_result, model_request, speech_first_byte };
  struct Stamp {
    Time at;
    Kind kind;
  };

  explicit StampingProxy(int target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("proxy cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~StampingProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    for (auto& pump : pumps_) pump.join();
    for (int fd : sockets_) ::close(fd);
  }

  int port() const { return port_; }
  std::vector<Stamp> stamps() {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

 private:
  // What one connection carries, learnt from its first request.
  struct Connection {
    std::atomic<bool> speech{false};
    std::atomic<bool> awaiting_body{false};
  };

  void accept_loop() {
    while (!stopping_) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(target_port_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      auto connection = std::make_shared<Connection>();
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(server);
      pumps_.emplace_back(
          [this, client, server, connection] { pump(client, server, connection, true); });
      pumps_.emplace_back(
          [this, client, server, connection] { pump(server, client, connection, false); });
    }
  }

  void stamp(Kind kind) {
    const Time now = steady_clock::now();
    std::lock_guard lock(mutex_);
    stamps_.push_back({now, kind});
  }

  void pump(int from, int to, const std::shared_ptr<Connection>& connection, bool upstream) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
      if (upstream) {
        if (chunk.starts_with("POST /openai/")) stamp(Kind::model_request);
        if (chunk.starts_with("POST /cartesia/")) {
          connection->speech = true;
          connection->awaiting_body = true;
        }
      } else if (connection->speech && connection->awaiting_body) {
        const auto headers_end = chunk.find("\r\n\r\n");
        if (headers_end == std::string_view::npos || headers_end + 4 < chunk.size()) {
          connection->awaiting_body = false;
          stamp(Kind::speech_first_byte);
        }
      } else if (chunk.find("\"is_final\":true") != std::string_view::npos) {
        stamp(Kind::final_result);
      }
      for (ssize_t sent = 0; sent < got;) {
        const ssize_t n =
            ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += n;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  int target_port_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
  std::vector<Stamp> stamps_;
};

// Stamps every growth of the file the ALSA test device writes its frames into.
class DeviceWatcher {
 public:
  explicit DeviceWatcher(std::filesystem::path file) : file_(std::move(file)) {
    thread_ = std::thread([this] {
      std::uintmax_t last = 0;
      while (!stopping_) {
        std::error_code ignored;
        const std::uintmax_t size = std::filesystem::file_size(file_, ignored);
        if (!ignored && size > last) {
          last = size;
          std::lock_guard lock(mutex_);
          growth_.push_back(steady_clock::now());
        }
        std::this_thread::sleep_for(microseconds(100));
      }
    });
  }
  ~DeviceWatcher() {
    stopping_ = true;
    thread_.join();
  }
  std::vector<Time> growth() {
    std::lock_guard lock(mutex_);
    return growth_;
  }

 private:
  std::filesystem::path file_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Time> growth_;
};

long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ms(steady_clock::duration d) {
  return duration<double, std::milli>(d).count();
}

std::shared_ptr<talvane::engine::Settings> session_settings(const std::string& base) {
  auto s = std::make_shared<talvane::engine::Settings>();
  talvane::engine::apply_latency_profile(*s, "fast_interpreter");
  s->input_device = talvane::engine::DeviceRef(std::string(kMic));
  s->output_device = talvane::engine::DeviceRef(std::string(kSpeakers));
  s->sample_rate = 48000;
  s->chunk_ms = 10;
  s->deepgram_endpointing = std::to_string(kEndpointingMs);
  s->source_lang = "en";
  s->target_lang = "es";
  s->target_lang_label = "Spanish";
  s->api_key = "bench-key";
  s->openai_base_url = base + "/openai/v1";
  s->deepgram_api_url = "ws" + base.substr(4) + "/deepgram";
  s->deepgram_api_key = "bench-key";
  s->cartesia_api_url = base + "/cartesia";
  s->cartesia_api_key = "bench-key";
  s->cartesia_voice_id = "voice-1";
  return s;
}

// Runs a session until `seconds` pass, then shuts it down; the largest resident memory seen.
long run_session(const std::shared_ptr<talvane::engine::Settings>& settings, double seconds) {
  asio::io_context loop;
  auto made = talvane::engine::VADOverlapTranslator::create(settings, loop);
  if (!made) throw std::runtime_error("session: " + made.error());
  auto& facade = **made;
  bool ended = false;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        co_await facade.run();
        ended = true;
      },
      asio::detached);
  long peak_kb = 0;
  const auto until = steady_clock::now() + duration<double>(seconds);
  while (steady_clock::now() < until && !ended) {
    loop.run_for(milliseconds(100));
    peak_kb = std::max(peak_kb, resident_kb());
  }
  asio::co_spawn(loop, facade.shutdown(), asio::detached);
  while (!ended) loop.run_one_for(milliseconds(100));
  return peak_kb;
}

void print_row(const char* what, const std::vector<double>& values, double budget) {
  if (values.empty()) {
    std::printf("%-46s  no samples\n", what);
    return;
  }
  double sum = 0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(values.size());
  const double worst = *std::max_element(values.begin(), values.end());
  std::printf("%-46s  mean %7.2f ms  max %7.2f ms  budget < %5.1f ms  %s\n", what, mean, worst,
              budget, worst < budget ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  const double idle_seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  // Silence on the microphone: the transcription script says what is spoken and when.
  AlsaTestConfig alsa(
      {AlsaTestDevice{kMic, AlsaTestDevice::Direction::capture, {48000}, 1, {}},
       AlsaTestDevice{kSpeakers, AlsaTestDevice::Direction::playback, {48000}, 2, {}}});
  setenv("TALVANE_PERF_LOG", (alsa.folder() / "trace.log").c_str(), 1);
  LocalCloudProcess cloud(TALVANE_LOCALCLOUD_BIN, {"--provider-key", "bench-key"});
  cloud.control("POST", "/latency", {{"prefix", "/openai"}, {"ms", kModelDelayMs}});
  cloud.control("POST", "/latency", {{"prefix", "/cartesia"}, {"ms", kSpeechDelayMs}});
  cloud.control("POST", "/settings", {{"tone_ms_per_char", 10}});

  // Speech: eight sentences, 1.6 s apart, each cut at its sentence end.
  json utterances = json::array();
  const char* sentences[] = {"We went to the park today.", "The weather was lovely.",
                             "Then we had lunch outside.", "Everyone enjoyed the food.",
                             "After that we walked home.", "It started to rain a little.",
                             "We got home just in time.",  "Tomorrow we will go again."};
  for (int i = 0; i < 8; ++i) {
    utterances.push_back(
        {{"text", sentences[i]}, {"start", 0.3 + 1.6 * i}, {"word_seconds", 0.15}});
  }
  cloud.control("POST", "/transcription/script", {{"utterances", utterances}});

  // The session's console goes to a file, so the figures below stay readable.
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  const std::string console = (alsa.folder() / "console.log").string();
  if (!std::freopen(console.c_str(), "w", stdout)) return 1;

  std::vector<StampingProxy::Stamp> stamps;
  std::vector<Time> device_growth;
  long speech_peak_kb = 0;
  {
    StampingProxy proxy(cloud.port());
    DeviceWatcher watcher(alsa.output_file(kSpeakers));
    speech_peak_kb =
        run_session(session_settings("http://127.0.0.1:" + std::to_string(proxy.port())), 15.5);
    stamps = proxy.stamps();
    device_growth = watcher.growth();
  }

  // Idle: a session with nothing said, straight to the local cloud.
  cloud.control("POST", "/transcription/script", {{"utterances", json::array()}});
  const double cpu_before = cpu_seconds();
  const auto idle_started = steady_clock::now();
  const long idle_peak_kb = run_session(
      session_settings("http://127.0.0.1:" + std::to_string(cloud.port())), idle_seconds);
  const double idle_wall = duration<double>(steady_clock::now() - idle_started).count();
  const double idle_cpu = cpu_seconds() - cpu_before;

  std::fflush(stdout);
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);

  // Per segment: the model request against the final result before it; the first device frames
  // against the first synthesis bytes before them.
  std::vector<double> to_request, to_device, together;
  std::vector<Time> finals, requests, first_bytes;
  for (const auto& stamp : stamps) {
    if (stamp.kind == StampingProxy::Kind::final_result) finals.push_back(stamp.at);
    if (stamp.kind == StampingProxy::Kind::model_request) requests.push_back(stamp.at);
    if (stamp.kind == StampingProxy::Kind::speech_first_byte) first_bytes.push_back(stamp.at);
  }
  for (Time request : requests) {
    auto final_before = std::upper_bound(finals.begin(), finals.end(), request);
    if (final_before != finals.begin())
      to_request.push_back(ms(request - *std::prev(final_before)));
  }
  for (Time first : first_bytes) {
    auto written = std::lower_bound(device_growth.begin(), device_growth.end(), first);
    if (written != device_growth.end()) to_device.push_back(ms(*written - first));
  }
  for (std::size_t i = 0; i < std::min(to_request.size(), to_device.size()); ++i) {
    together.push_back(to_request[i] + to_device[i]);
  }

  std::printf("Engine pipeline overhead over %zu segments\n", to_request.size());
  std::printf(
      "Providers' own delays: transcription endpointing %d ms, model answer %d ms, "
      "speech first byte %d ms (+ their work)\n",
      kEndpointingMs, kModelDelayMs, kSpeechDelayMs);
  print_row("last word received -> translation request sent", to_request, 10);
  print_row("first synthesis byte -> first device write", to_device, 5);
  print_row("both, with the scheduler's tick", together, 15);
  if (!together.empty()) {
    double sum = 0;
    for (double v : together) sum += v;
    const double overhead = sum / static_cast<double>(together.size());
    const double mouth_to_ear = overhead + kEndpointingMs + kModelDelayMs + kSpeechDelayMs;
    std::printf("%-46s  %7.1f ms of at least %.0f ms mouth to ear (%.1f %%)\n",
                "overhead as a share of mouth to ear", overhead, mouth_to_ear,
                100.0 * overhead / mouth_to_ear);
  }
  const double cpu_percent = 100.0 * idle_cpu / idle_wall;
  std::printf("%-46s  %7.2f %% of one core over %.1f s  budget < 3 %%  %s\n",
              "CPU of a session with no speech", cpu_percent, idle_wall,
              cpu_percent < 3 ? "ok" : "OVER");
  const double peak_mb = static_cast<double>(std::max(speech_peak_kb, idle_peak_kb)) / 1024.0;
  std::printf("%-46s  %7.1f MB  budget < 60 MB  %s\n", "resident memory during a session", peak_mb,
              peak_mb < 60 ? "ok" : "OVER");
  return 0;
}
