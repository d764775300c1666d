// The engine's I/O hot paths against their budgets (each figure is printed with a "budget_us"
// counter beside it):
// - a transcription result to the snapshot handed on, with a two-hour session's word list;
// - the first synthesis audio byte sent by a provider to our first frames on a real output device,
//   through the whole streaming path (HTTP, device open, conversion, write), and the device open
//   alone;
// - conversion and resampling of provider audio, in samples per second.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // Asio 1.74 uses std::exchange without including it

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "backend/engine/core/pcm_convert.h"
#include "backend/engine/core/transcript_state.h"
#include "backend/engine/speech/audio_output.h"
#include "backend/engine/speech/speech_synthesis.h"
#include "bench/device_sound_watcher.h"
#include "common/bounded_json.h"
#include "tests/support/alsa_test_config.h"

namespace {

using namespace talvane::engine;

const char* const kSpeech[] = {"we",   "think", "that",   "tomorrow", "будет", "хорошая",
                               "noon", "в",     "офисе,", "Привет",   "the",   "meeting"};

std::string results_message(double from, int words, bool is_final) {
  std::string list;
  for (int i = 0; i < words; ++i) {
    const double start = from + 0.3 * i;
    if (i > 0) list += ',';
    list += R"({"word":")" + std::string(kSpeech[i % std::size(kSpeech)]) + R"(","start":)" +
            std::to_string(start) + R"(,"end":)" + std::to_string(start + 0.25) +
            R"(,"confidence":0.98})";
  }
  return std::string(R"({"type":"Results","is_final":)") + (is_final ? "true" : "false") +
         R"(,"channel":{"alternatives":[{"transcript":"...","words":[)" + list + "]}]}}";
}

// Budget 0.5 ms: an interim result read and turned into a snapshot over 18,000 final words.
void BM_TranscriberMessageToSnapshot(benchmark::State& state) {
  TranscriptState transcript;
  double t = 0;
  // Two hours of speech, finalised 9 words at a time (distinct phrases so none is dropped).
  for (int batch = 0; batch < 2000; ++batch) {
    std::string message = results_message(t, 9, true);
    auto parsed = talvane::parse_json_bounded(message);
    auto result = read_recognition_result(parsed);
    // Make each phrase unique: the batch number as a word.
    result->words.push_back({std::to_string(batch), t + 2.7, t + 2.75, true});
    transcript.apply(*result);
    t += 3.0;
  }
  const std::string interim = results_message(t, 6, false);
  for (auto _ : state) {
    auto parsed = talvane::parse_json_bounded(interim);
    auto result = read_recognition_result(parsed);
    benchmark::DoNotOptimize(transcript.apply(*result));
  }
  state.counters["final_words"] = static_cast<double>(transcript.final_words().size());
  state.counters["budget_us"] = 500;
}
BENCHMARK(BM_TranscriberMessageToSnapshot)->Unit(benchmark::kMicrosecond);

std::string float_audio(std::size_t bytes) {
  std::string audio(bytes, '\0');
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    float value = static_cast<float>(std::sin(static_cast<double>(i) * 0.01) * 0.8);
    std::memcpy(&audio[i], &value, 4);
  }
  return audio;
}

// Samples per second through carry, float conversion and resampling to 48000 Hz stereo.
void BM_ConvertAndResample(benchmark::State& state) {
  const std::string read = float_audio(kMaxReadBytes);
  StreamDecoder decoder(/*float_samples=*/true, 48000, 2);
  for (auto _ : state) benchmark::DoNotOptimize(decoder.decode(read));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(read.size() / 4));
}
BENCHMARK(BM_ConvertAndResample);

// A speech provider on a loopback port: answers each request with its head at once and the audio
// `body_after` later, or in the same write when that is zero, and stamps when the first audio
// byte left.
class SpeechProvider {
 public:
  SpeechProvider(std::string audio, std::chrono::milliseconds body_after)
      : audio_(std::move(audio)), body_after_(body_after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
      throw std::runtime_error("the speech provider cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SpeechProvider() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  int port() const { return port_; }
  std::chrono::steady_clock::time_point first_byte_sent() const { return first_byte_sent_.load(); }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    // The request: its head, then as much body as it announces.
    std::string request;
    char buffer[8192];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || request.size() < wanted) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
      const auto head_end = request.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        const auto length_at = request.find("Content-Length: ");
        const std::size_t body =
            length_at == std::string::npos ? 0 : std::stoul(request.substr(length_at + 16));
        wanted = head_end + 4 + body;
      }
    }
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
        std::to_string(audio_.size()) + "\r\nConnection: close\r\n\r\n";
    if (body_after_.count() == 0) {
      first_byte_sent_ = std::chrono::steady_clock::now();
      send_all(client, head + audio_);
      return;
    }
    send_all(client, head);
    std::this_thread::sleep_for(body_after_);
    first_byte_sent_ = std::chrono::steady_clock::now();
    send_all(client, audio_);
  }

  static void send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  std::string audio_;
  std::chrono::milliseconds body_after_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::chrono::steady_clock::time_point> first_byte_sent_;
};

// Budget 5 ms, the device open included: the whole streaming path of one utterance, from the
// first audio byte leaving the provider to our first frames reaching a 48000 Hz stereo ALSA
// device. The output opens when the response head arrives: with the audio 50 ms behind the head
// (as a provider still synthesising sends it) the open overlaps that wait; with both in one write
// it falls inside the measured path.
void BM_FirstByteToFirstWrite(benchmark::State& state) {
  static talvane::testing::AlsaTestConfig alsa({talvane::testing::AlsaTestDevice{
      "Bench Speakers", talvane::testing::AlsaTestDevice::Direction::playback, {48000}, 2, {}}});
  // Two reads of audio: about 85 ms of speech, so each utterance plays out quickly.
  SpeechProvider provider(float_audio(2 * kMaxReadBytes),
                          std::chrono::milliseconds(state.range(0)));
  auto settings = std::make_shared<Settings>();
  settings->cartesia_api_key = "bench-key";
  settings->cartesia_voice_id = "voice-1";
  settings->cartesia_api_url = "http://127.0.0.1:" + std::to_string(provider.port());
  settings->output_device = DeviceRef(std::string("Bench Speakers"));
  // The engine's console lines would bury the figures.
  setenv("TALVANE_PERF_TRACE", "0", 1);
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  if (!std::freopen("/dev/null", "w", stdout)) return;
  boost::asio::io_context unused;
  auto tts = OpenAITTS::create(settings, unused.get_executor());
  talvane::bench::DeviceSoundWatcher watcher(alsa.output_file("Bench Speakers"));
  std::string error = tts ? "" : tts.error();
  for (auto _ : state) {
    if (!error.empty()) break;
    if (!(*tts)->synthesize_and_play_now("hola")) {
      error = "the utterance did not play";
      break;
    }
    const auto sent = provider.first_byte_sent();
    std::optional<std::chrono::steady_clock::time_point> written;
    // The watcher polls every 50 us; give it a moment to see the frames already written.
    for (int i = 0; i < 200 && !(written = watcher.first_sound_after(sent)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!written) {
      error = "no sound reached the device";
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*written - sent).count());
  }
  std::fflush(stdout);
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  if (!error.empty()) state.SkipWithError(error.c_str());
  state.counters["budget_us"] = 5000;
}
BENCHMARK(BM_FirstByteToFirstWrite)
    ->ArgName("audio_after_head_ms")
    ->Arg(0)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

// No budget of its own: opening the output device alone, the cost the streaming path above either
// hides behind the wait for the first audio byte or carries inside it.
void BM_OutputDeviceOpen(benchmark::State& state) {
  static talvane::testing::AlsaTestConfig alsa({talvane::testing::AlsaTestDevice{
      "Bench Speakers", talvane::testing::AlsaTestDevice::Direction::playback, {48000}, 2, {}}});
  const std::optional<DeviceRef> device = DeviceRef(std::string("Bench Speakers"));
  for (auto _ : state) {
    auto output = AudioOutput::open(device, 48000, 2);
    state.PauseTiming();
    if (!output) {
      state.SkipWithError(output.error().c_str());
      break;
    }
    (void)(*output)->abort();
    (void)(*output)->finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OutputDeviceOpen)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
