// The local cloud's offline engines: CPU each one spends per second of speech, and its latency
// per utterance. Counters:
// - cpu_per_speech_s: CPU seconds (this process and its children) per second of speech handled
//   (for recognition, of the English heard; for translation, of the English the text was spoken
//   in; for synthesis, of the Spanish made); below 1 keeps up with a speaker;
// - the benchmark's own time: one utterance, end to end through the engine;
// - recognition's final_ms: the call that ends the utterance (decoding its tail and tracing the
//   words back), the engine's share of the delay after the endpoint;
// - synthesis's first_audio_ms: request to first audio handed on, when streamed.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/localcloud/engines/apertium_translator.h"
#include "tools/localcloud/engines/espeak_synthesiser.h"
#include "tools/localcloud/engines/pocketsphinx_recogniser.h"

extern char** environ;

namespace {

using namespace talvane::localcloud;
using Clock = std::chrono::steady_clock;

const char* const kUtterance = "good morning my friend how are you today";
constexpr int kCaptureRate = 48000;

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The utterance spoken by flite at the capture rate, as the product sends it.
const std::string& english_speech() {
  static const std::string bytes = [] {
    auto dir = std::filesystem::temp_directory_path() /
               ("local-engines-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "u.wav").string(), raw = (dir / "u.raw").string();
    if (run({"flite", "-voice", "slt", "-t", kUtterance, "-o", wav}) != 0 ||
        run({"sox", wav, "-t", "raw", "-r", std::to_string(kCaptureRate), "-e", "signed", "-b",
             "16", "-c", "1", raw}) != 0) {
      std::fprintf(stderr, "flite and sox are needed (scripts/setup installs them)\n");
      std::exit(1);
    }
    std::ifstream file(raw, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::filesystem::remove_all(dir);
    return text.str();
  }();
  return bytes;
}

double english_seconds() {
  return static_cast<double>(english_speech().size()) / (2.0 * kCaptureRate);
}

double clock_ticks_seconds(unsigned long long ticks) {
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of this process and of its live children (apertium's stages run there).
double process_tree_cpu_seconds() {
  timespec own{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
  double total = static_cast<double>(own.tv_sec) + static_cast<double>(own.tv_nsec) / 1e9;
  const pid_t self = ::getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return total;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command's closing bracket: state ppid ... utime(14) stime(15).
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value && values.size() < 13;) values.push_back(value);
    if (values.size() < 13 || std::stol(values[1]) != self) continue;
    total += clock_ticks_seconds(std::stoull(values[11]) + std::stoull(values[12]));
  }
  closedir(proc);
  return total;
}

// Sets cpu_per_speech_s from the CPU spent since `cpu_start` over `speech_seconds` per iteration.
void report_cpu(benchmark::State& state, double cpu_start, double speech_seconds) {
  double cpu = process_tree_cpu_seconds() - cpu_start;
  state.counters["cpu_per_speech_s"] =
      cpu / (speech_seconds * static_cast<double>(state.iterations()));
}

// Says the utterance into `stream`, then silence in 10 ms blocks until the endpoint gives the
// final result; adds the time of the call that gave it and its words.
void say_utterance(RecognitionStream& stream, double& final_ms, std::size_t& words) {
  const std::string& speech = english_speech();
  const std::string silence(kCaptureRate / 100 * 2, '\0');
  for (std::size_t at = 0; at < speech.size(); at += silence.size()) {
    benchmark::DoNotOptimize(
        stream.push_audio(std::string_view(speech).substr(at, silence.size())));
  }
  for (int block = 0; block < 200; ++block) {
    auto before = Clock::now();
    auto updates = stream.push_audio(silence);
    if (!updates.empty() && updates.back().is_final) {
      final_ms += std::chrono::duration<double, std::milli>(Clock::now() - before).count();
      words += updates.back().words.size();
      return;
    }
  }
}

AudioFormat capture_format() {
  AudioFormat format;
  format.sample_rate = kCaptureRate;
  format.endpointing_ms = 300;
  return format;
}

void BM_PocketsphinxUtterance(benchmark::State& state) {
  PocketsphinxRecogniser recogniser;
  if (auto started = recogniser.start(); !started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  double final_ms = 0;
  std::size_t words = 0;
  const double cpu_start = process_tree_cpu_seconds();
  for (auto _ : state) {
    auto stream = recogniser.open(capture_format());
    say_utterance(*stream, final_ms, words);
  }
  report_cpu(state, cpu_start, english_seconds() + 0.3);
  state.counters["final_ms"] = final_ms / static_cast<double>(state.iterations());
  state.counters["words"] = static_cast<double>(words) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PocketsphinxUtterance)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same utterance late in one long stream, after the argument's count of utterances: a
// session keeps one stream (and decoder) open for its whole length, so what the decoder keeps
// from one utterance to the next would show here as cost growing with the count.
void BM_PocketsphinxLateInStream(benchmark::State& state) {
  PocketsphinxRecogniser recogniser;
  if (auto started = recogniser.start(); !started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  auto stream = recogniser.open(capture_format());
  double final_ms = 0;
  std::size_t words = 0;
  for (int64_t heard = 0; heard < state.range(0); ++heard) say_utterance(*stream, final_ms, words);
  final_ms = 0;
  words = 0;
  const double cpu_start = process_tree_cpu_seconds();
  for (auto _ : state) say_utterance(*stream, final_ms, words);
  report_cpu(state, cpu_start, english_seconds() + 0.3);
  state.counters["final_ms"] = final_ms / static_cast<double>(state.iterations());
  state.counters["words"] = static_cast<double>(words) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PocketsphinxLateInStream)
    ->Arg(0)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

void BM_ApertiumUtterance(benchmark::State& state) {
  ApertiumTranslator translator;
  if (auto started = translator.start(); !started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  const TranslationRequest request{"English", "Spanish", kUtterance, "", ""};
  const double cpu_start = process_tree_cpu_seconds();
  for (auto _ : state) {
    auto translation = translator.translate(request);
    if (!translation) {
      state.SkipWithError(translation.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(translation);
  }
  report_cpu(state, cpu_start, english_seconds());
}
BENCHMARK(BM_ApertiumUtterance)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_EspeakUtterance(benchmark::State& state) {
  EspeakSynthesiser synthesiser;
  if (auto started = synthesiser.start(); !started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  const SpeechRequest request{"Buenos días mi amigo, cómo estás hoy", "voice", "es", 24000};
  double spoken_seconds = 0, first_audio_ms = 0;
  const double cpu_start = process_tree_cpu_seconds();
  for (auto _ : state) {
    auto start = Clock::now();
    bool first = true;
    std::size_t samples = 0;
    auto done = synthesiser.synthesise_stream(request, [&](std::vector<float> piece) {
      if (first) {
        first_audio_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        first = false;
      }
      samples += piece.size();
      return true;
    });
    if (!done) {
      state.SkipWithError(done.error().c_str());
      return;
    }
    spoken_seconds = static_cast<double>(samples) / request.sample_rate;
  }
  report_cpu(state, cpu_start, spoken_seconds);
  state.counters["first_audio_ms"] = first_audio_ms / static_cast<double>(state.iterations());
  state.counters["speech_s"] = spoken_seconds;
}
BENCHMARK(BM_EspeakUtterance)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
