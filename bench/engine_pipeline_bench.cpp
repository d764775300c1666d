// The engine's own share of each segment's time in a real session, with the providers' delays
// fixed at known values in the local cloud program. Every step of our share, paired by segment id,
// each printed beside its budget:
//   last word received     -> segment cut                 (the scheduler's tick included; the
//                                                          word as a final result brings it)
//   segment cut            -> model request sent
//   last word received     -> model request sent          < 10 ms
//   model answer received  -> speech request sent         (translation worker, queues, synthesis
//                                                          loop, request building)
//   first speech byte      -> first frames on the device  < 5 ms (the device open included)
//   the four steps together                               < 15 ms
//   CPU of a running session with no speech               < 1.5 % of one core
//   resident memory during a session                      < 60 MB
//
// A loopback proxy between the engine and the local cloud stamps the bytes as they pass (each
// final transcription result arriving, each model request leaving and its answer arriving, each
// speech request leaving and its first audio arriving); a watcher stamps our frames reaching the
// output device as the ALSA test device records them. The engine's trace gives each segment's id
// with the moments it was cut, translated and handed to speech, on the same clock, and ties each
// wire stamp to its segment. The providers' delays are printed beside the figures, so the
// overhead reads as a share of the whole mouth-to-ear time.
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
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/engine/facade/vad_overlap_translator.h"
#include "bench/device_sound_watcher.h"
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
  // A transcription result arriving, with where its last word ends in the audio.
  struct Result {
    Time at;
    double audio_end = 0;
    bool is_final = false;
  };
  // One request and the first bytes of its answer (a time_point{} until they come).
  struct Exchange {
    Time sent;
    Time answered;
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
  std::vector<Result> results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::vector<Exchange> model_exchanges() {
    std::lock_guard lock(mutex_);
    return model_;
  }
  std::vector<Exchange> speech_exchanges() {
    std::lock_guard lock(mutex_);
    return speech_;
  }

 private:
  // What one connection carries, learnt from its requests: the exchange awaiting its answer.
  struct Connection {
    std::vector<Exchange>* list = nullptr;
    std::size_t waiting = SIZE_MAX;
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

  void stamp(std::string_view chunk, Connection& connection, bool upstream) {
    const Time now = steady_clock::now();
    std::lock_guard lock(mutex_);
    if (upstream) {
      std::vector<Exchange>* list = chunk.starts_with("POST /openai/")     ? &model_
                                    : chunk.starts_with("POST /cartesia/") ? &speech_
                                                                           : nullptr;
      if (!list) return;
      connection.list = list;
      connection.waiting = list->size();
      list->push_back({now, {}});
      return;
    }
    if (connection.list && connection.waiting != SIZE_MAX) {
      // A speech answer counts from its first audio byte, past the head.
      const auto head_end = chunk.find("\r\n\r\n");
      const bool head_only = head_end != std::string_view::npos && head_end + 4 == chunk.size();
      if (connection.list == &speech_ && head_only) return;
      (*connection.list)[connection.waiting].answered = now;
      connection.waiting = SIZE_MAX;
      return;
    }
    if (chunk.find("\"is_final\":") != std::string_view::npos) {
      // The last word's end is the last "end" of the message.
      const auto end_at = chunk.rfind("\"end\":");
      if (end_at == std::string_view::npos) return;
      results_.push_back({now, std::atof(std::string(chunk.substr(end_at + 6, 32)).c_str()),
                          chunk.find("\"is_final\":true") != std::string_view::npos});
    }
  }

  void pump(int from, int to, const std::shared_ptr<Connection>& connection, bool upstream) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      stamp(std::string_view(buffer.data(), static_cast<std::size_t>(got)), *connection, upstream);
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
  std::vector<Result> results_;
  std::vector<Exchange> model_;
  std::vector<Exchange> speech_;
};

// A segment's moments from the engine's trace, on the monotonic clock.
struct SegmentTrace {
  double audio_end = 0;
  std::optional<Time> cut, translated, speech_start;
};

std::optional<std::string> trace_field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + name.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

std::map<long, SegmentTrace> read_segments(const std::filesystem::path& trace) {
  std::map<long, SegmentTrace> segments;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const auto id = trace_field(line, "segment");
    const auto clock = trace_field(line, "clock_us");
    if (!id || !clock) continue;
    SegmentTrace& segment = segments[std::stol(*id)];
    const Time at{microseconds(std::stoll(*clock))};
    if (line.find("PERF streaming.segment_cut ") != std::string::npos) {
      segment.cut = at;
      segment.audio_end = std::stod(trace_field(line, "audio_end").value_or("0"));
    } else if (line.find("PERF streaming.segment_translated ") != std::string::npos) {
      segment.translated = at;
    } else if (line.find("PERF streaming.segment_speech_start ") != std::string::npos) {
      segment.speech_start = at;
    }
  }
  return segments;
}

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

double mean_of(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// One step's figures; `budget` 0 for a step that has none of its own.
void print_row(const char* what, const std::vector<double>& values, double budget,
               std::size_t segments) {
  if (values.empty()) {
    std::printf("%-44s  no samples\n", what);
    return;
  }
  const double worst = *std::max_element(values.begin(), values.end());
  std::printf("%-44s  mean %7.2f ms  max %7.2f ms", what, mean_of(values), worst);
  if (budget > 0) std::printf("  budget < %4.1f ms  %s", budget, worst < budget ? "ok" : "OVER");
  if (values.size() < segments) std::printf("  (%zu of %zu segments)", values.size(), segments);
  std::printf("\n");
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

  std::vector<StampingProxy::Result> results;
  std::vector<StampingProxy::Exchange> model, speech;
  std::vector<Time> device_sounds;
  long speech_peak_kb = 0;
  {
    StampingProxy proxy(cloud.port());
    talvane::bench::DeviceSoundWatcher watcher(alsa.output_file(kSpeakers));
    speech_peak_kb =
        run_session(session_settings("http://127.0.0.1:" + std::to_string(proxy.port())), 15.5);
    results = proxy.results();
    model = proxy.model_exchanges();
    speech = proxy.speech_exchanges();
    device_sounds = watcher.sounds();
  }
  const std::map<long, SegmentTrace> segments = read_segments(alsa.folder() / "trace.log");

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

  // Each step of each segment, tied to the segment by the engine's own moments: its last word is
  // received with the first final result that brings it (or the first result of any kind, when
  // the segment was cut before that final came); its model exchange is the last answered before
  // it was translated; its speech exchange the first sent after its speech started.
  std::vector<double> to_cut, to_request, word_to_request, answer_to_speech, to_device, whole;
  for (const auto& [id, segment] : segments) {
    if (!segment.cut) continue;
    std::optional<double> heard, asked, handed, played;
    auto brings_word = [&](bool final_only) {
      return std::find_if(results.begin(), results.end(), [&](const auto& r) {
        return (r.is_final || !final_only) && r.audio_end >= segment.audio_end - 0.005;
      });
    };
    auto word = brings_word(true);
    if (word == results.end() || word->at > *segment.cut) word = brings_word(false);
    if (word != results.end()) heard = ms(*segment.cut - word->at);
    const StampingProxy::Exchange* exchange = nullptr;
    for (const auto& m : model) {
      if (segment.translated && m.sent >= *segment.cut && m.answered != Time{} &&
          m.answered <= *segment.translated) {
        exchange = &m;
      }
    }
    if (exchange) asked = ms(exchange->sent - *segment.cut);
    auto spoken = std::find_if(speech.begin(), speech.end(), [&](const auto& e) {
      return segment.speech_start && e.sent >= *segment.speech_start;
    });
    if (exchange && spoken != speech.end()) handed = ms(spoken->sent - exchange->answered);
    if (spoken != speech.end() && spoken->answered != Time{}) {
      auto sound = std::lower_bound(device_sounds.begin(), device_sounds.end(), spoken->answered);
      if (sound != device_sounds.end()) played = ms(*sound - spoken->answered);
    }
    if (heard) to_cut.push_back(*heard);
    if (asked) to_request.push_back(*asked);
    if (heard && asked) word_to_request.push_back(*heard + *asked);
    if (handed) answer_to_speech.push_back(*handed);
    if (played) to_device.push_back(*played);
    if (heard && asked && handed && played) whole.push_back(*heard + *asked + *handed + *played);
  }

  const std::size_t count = segments.size();
  std::printf("Engine's own share per segment over %zu segments, paired by segment id\n", count);
  std::printf(
      "Providers' own delays: transcription endpointing %d ms, model answer %d ms, "
      "speech first byte %d ms (+ their work)\n",
      kEndpointingMs, kModelDelayMs, kSpeechDelayMs);
  print_row("last word received -> segment cut", to_cut, 0, count);
  print_row("segment cut -> model request sent", to_request, 0, count);
  print_row("last word received -> model request sent", word_to_request, 10, count);
  print_row("model answer -> speech request sent", answer_to_speech, 0, count);
  print_row("first speech byte -> first device write", to_device, 5, count);
  print_row("our whole share (the four steps)", whole, 15, count);
  if (!whole.empty()) {
    const double overhead = mean_of(whole);
    const double mouth_to_ear = overhead + kEndpointingMs + kModelDelayMs + kSpeechDelayMs;
    std::printf("%-44s  %7.1f ms of at least %.0f ms mouth to ear (%.1f %%)\n",
                "our share of mouth to ear", overhead, mouth_to_ear,
                100.0 * overhead / mouth_to_ear);
  }
  const double cpu_percent = 100.0 * idle_cpu / idle_wall;
  std::printf("%-44s  %7.2f %% of one core over %.1f s  budget < 1.5 %%  %s\n",
              "CPU of a session with no speech", cpu_percent, idle_wall,
              cpu_percent < 1.5 ? "ok" : "OVER");
  const double peak_mb = static_cast<double>(std::max(speech_peak_kb, idle_peak_kb)) / 1024.0;
  std::printf("%-44s  %7.1f MB  budget < 60 MB  %s\n", "resident memory during a session", peak_mb,
              peak_mb < 60 ? "ok" : "OVER");
  return 0;
}
