// Microphone capture through real PortAudio on ALSA devices that each test defines for itself.
#include "backend/engine/audio/mic_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

#include "backend/engine/audio/audio_devices.h"
#include "tests/support/alsa_test_config.h"

namespace talvane::engine {
namespace {

using namespace std::chrono_literals;
using talvane::testing::AlsaTestConfig;
using talvane::testing::AlsaTestDevice;
using talvane::testing::pcm_bytes;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kWait = 10s;  // bound on every wait for audio
// Names of a virtual cable's two ends. The device choice passes over its capture end as a
// microphone, as the first test checks, even when it is listed first.
const char kCableOutput[] = "CABLE Output (VB-Audio Virtual Cable)";
const char kCableInput[] = "CABLE Input (VB-Audio Virtual Cable)";

// A mono capture device that records `input` and accepts only `rates`. Once `input` runs out it
// gives silence, so later tests accept zero-valued blocks after the numbered ones.
AlsaTestDevice capture(std::string name, std::vector<std::uint8_t> input = {},
                       std::vector<int> rates = {48000}) {
  return {std::move(name), AlsaTestDevice::Direction::capture, std::move(rates), 1,
          std::move(input)};
}

// A stereo output, so input choice is tested with outputs mixed into the device list.
AlsaTestDevice playback(std::string name) {
  return {std::move(name), AlsaTestDevice::Direction::playback, {48000}, 2, {}};
}

// Fresh settings with only the input choice and block length set. Every other field keeps its
// default; the fallback test's log shows the default rate is 48000.
std::shared_ptr<Settings> settings_with(std::optional<DeviceRef> input_device, int chunk_ms = 10) {
  auto settings = std::make_shared<Settings>();
  settings->input_device = std::move(input_device);
  settings->chunk_ms = chunk_ms;
  return settings;
}

// `count` blocks of `frames` samples, every sample of block k equal to k + 1.
std::vector<std::int16_t> numbered_blocks(int count, int frames) {
  std::vector<std::int16_t> samples;
  // Values start at 1 so that a silent block (all 0) can't be mistaken for a numbered one.
  for (int k = 0; k < count; ++k) samples.insert(samples.end(), frames, std::int16_t(k + 1));
  return samples;
}

// Joins the bytes of the next `count` blocks. A missing block records one failure and stops, so
// the caller's byte comparison fails too rather than hanging.
std::vector<std::uint8_t> read_blocks(MicStream& mic, int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    auto block = mic.next_block(kWait);
    if (!block) {
      ADD_FAILURE() << "no block " << i << " within the time bound";
      break;
    }
    bytes.insert(bytes.end(), block->begin(), block->end());
  }
  return bytes;
}

// Console lines as printed: each ends with a newline.
std::string lines(std::initializer_list<std::string> each) {
  std::string text;
  for (const auto& line : each) text += line + "\n";
  return text;
}

// Index of the named device in the current PortAudio list, or -1 when the list can't be read or
// lacks the name.
int device_index(const std::string& name) {
  auto snapshot = read_portaudio_devices();
  if (!snapshot) return -1;
  for (std::size_t i = 0; i < snapshot->devices.size(); ++i) {
    if (snapshot->devices[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// The library lists devices in configuration order and takes the first input as its default;
// a machine with its own sound cards lists those first.
bool first_listed_input_is(const std::string& name) {
  auto snapshot = read_portaudio_devices();
  return snapshot && snapshot->default_input &&
         snapshot->devices[*snapshot->default_input].name == name;
}

TEST(MicDeviceChoice, TheCableIsNeverTheMicrophoneEvenAsTheDefaultInput) {
  AlsaTestConfig alsa({capture(kCableOutput), playback("Speakers"), capture("Built-in Mic"),
                       playback(kCableInput), capture("USB Mic")});
  auto library = PortAudioLibrary::acquire();
  ASSERT_TRUE(library) << library.error();
  // The test relies on the cable being the library's default input. Where the machine's own cards
  // come first that premise fails, so the test skips.
  if (!first_listed_input_is(kCableOutput)) GTEST_SKIP() << "this machine lists its own devices";
  const int builtin = device_index("Built-in Mic");
  const int usb = device_index("USB Mic");
  const int cable_in = device_index(kCableInput);

  PortAudioDeviceChoice choice;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(choice.automatic_input(), builtin);
  EXPECT_EQ(choice.virtual_output(), cable_in);
  // With only the cable as the library's default, no system default input is reported.
  EXPECT_EQ(system_default_input_index(), std::nullopt);
  // The configured device comes first, then the automatic fallback; the cable is not a candidate.
  EXPECT_EQ(input_device_candidates(DeviceRef{usb}), (std::vector<int>{usb, builtin}));
  // Exactly one fallback line is printed across all of these calls.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "AUTO INPUT FALLBACK -> " + std::to_string(builtin) + "\n");
}

TEST(MicCapture, DeliversTheInputByteForByteAndCountsItsLevels) {
  // Ten 10 ms blocks at 48000 Hz; the levels of blocks 0 to 4 straddle the threshold.
  std::vector<std::int16_t> samples;
  for (int k = 0; k < 10; ++k) {
    // A sawtooth from -200 to 200 with period 401, so no block's own peak exceeds 200 and only the
    // planted samples below decide each level.
    for (int i = 0; i < 480; ++i) samples.push_back(std::int16_t((k * 480 + i) % 401 - 200));
  }
  // The threshold lies at 250: a peak of 250 is silent and 251 is not, because a block counts only
  // when its peak exceeds the threshold.
  samples[10] = 250;          // block 0: peak 250, silent
  samples[480 + 20] = 251;    // block 1: non-silent
  samples[960 + 30] = -251;   // block 2: non-silent
  samples[1440 + 40] = -250;  // block 3: silent
  // Block 4's peak is 32768, the magnitude of the most negative sample, which also sets max_peak.
  samples[1920 + 50] = -32768;
  const std::vector<std::uint8_t> input = pcm_bytes(samples);
  AlsaTestConfig alsa({capture(kCableOutput), capture("Built-in Mic", input)});

  FakeClock clock;
  const auto opened_at = clock.wall();
  auto settings = settings_with(std::nullopt);
  settings->input_device = find_input_device_index_by_keywords();  // as the settings do
  // Debug audio makes the reader print level lines.
  settings->debug_audio = true;
  auto mic = MicStream::open(settings, clock);
  ASSERT_TRUE(mic) << mic.error();
  // Before any speech, the last non-silent time is the moment of opening, as read from the fake
  // clock.
  EXPECT_EQ((*mic)->last_non_silent_wall_at(), opened_at);
  // The clock moves before capture, so every speech stamp must be the later reading, opened_at +
  // 5s.
  clock.advance(5s);
  ASSERT_TRUE((*mic)->start());

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(read_blocks(**mic, 10), input);
  // The first block brings a level line; the fake clock never lets 2 s pass for a second one.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "STREAMING MIC LEVEL -> peak=250 max_peak=250 chunks=1 non_silent=0 frames=480\n");
  // At least 10 rather than exactly 10, because silence keeps arriving after the input and may
  // already be counted.
  EXPECT_GE((*mic)->total_chunks(), 10u);
  EXPECT_EQ((*mic)->non_silent_chunks(), 3u);  // blocks 1, 2 and 4
  EXPECT_EQ((*mic)->max_peak(), 32768);
  // The fake clock stood still after advancing, so the last non-silent block is stamped opened_at
  // + 5s.
  EXPECT_EQ((*mic)->last_non_silent_wall_at(), opened_at + 5s);
  EXPECT_EQ((*mic)->sample_rate(), 48000);

  (*mic)->stop();
  // Once stopped, the reader gets none even though its bound is 10 s.
  EXPECT_EQ((*mic)->next_block(kWait), std::nullopt);
}

TEST(MicOpen, ADeviceRefusing48000IsOpenedAtItsOwnRateAndTheSettingsFollow) {
  // Four blocks of 441 frames each, which is 10 ms at 44100 Hz.
  const std::vector<std::uint8_t> input = pcm_bytes(numbered_blocks(4, 441));
  AlsaTestConfig alsa({capture("USB Mic", input, {44100})});
  auto settings = settings_with(DeviceRef{std::string("USB Mic")});

  ::testing::internal::CaptureStdout();
  auto mic = MicStream::open(settings);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(mic) << mic.error() << "\n" << out;
  // The refused open at 48000 is logged with PortAudio's error text, then the device is opened at
  // its own rate.
  EXPECT_THAT(out, HasSubstr("STREAMING INPUT SAMPLE RATE FALLBACK -> 48000 to 44100: "
                             "Invalid sample rate [PaErrorCode -9997]\n"
                             "STREAMING INPUT -> USB Mic\n"
                             "STREAMING INPUT INFO -> name='USB Mic'"));
  EXPECT_EQ(settings->sample_rate, 44100);
  // The block size follows the rewritten rate: 44100 Hz * 10 ms = 441 frames.
  EXPECT_EQ(settings->chunk_frames(), 441);
  EXPECT_EQ((*mic)->sample_rate(), 44100);

  ASSERT_TRUE((*mic)->start());
  EXPECT_EQ(read_blocks(**mic, 4), input);  // four blocks of 441 frames
  (*mic)->stop();
}

TEST(MicOpen, AFailedDeviceFallsBackToARealInputAfterARefresh) {
  AlsaTestConfig alsa({capture(kCableOutput), capture("Built-in Mic", pcm_bytes({1, 2, 3}))});
  // Index 42 names no device here, so the first open fails.
  auto settings = settings_with(DeviceRef{42});

  ::testing::internal::CaptureStdout();
  auto mic = MicStream::open(settings);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(mic) << mic.error() << "\n" << out;
  const int builtin = device_index("Built-in Mic");
  // The fallback device is written back to the shared settings and also reported by the stream.
  EXPECT_EQ(settings->input_device, DeviceRef{builtin});
  EXPECT_EQ((*mic)->input_device(), DeviceRef{builtin});
  const std::string id = std::to_string(builtin);
  // The exact sequence: the rate check and open both fail on 42, the list is refreshed, and the
  // built-in mic opens.
  EXPECT_EQ(out, lines({
                     "STREAMING INPUT SAMPLE RATE CHECK WARN -> Invalid device [PaErrorCode -9996] "
                     "| info: Error querying device 42",
                     "STREAMING INPUT -> 42",
                     "STREAMING INPUT INFO ERROR -> Error querying device 42",
                     "STREAMING INPUT OPEN ERROR -> Error opening input stream: Invalid device "
                     "[PaErrorCode -9996]",
                     "PORTAUDIO DEVICES REFRESHED",
                     "STREAMING INPUT -> " + id,
                     "STREAMING INPUT INFO -> name='Built-in Mic' index=" + id +
                         " max_input_channels=1 max_output_channels=0 default_samplerate=48000.0",
                     "STREAMING INPUT FALLBACK OPENED -> " + id,
                 }));

  ASSERT_TRUE((*mic)->start());
  auto block = (*mic)->next_block(kWait);
  ASSERT_TRUE(block);
  // Only the first six bytes are input (three samples); the rest of the block is silence.
  EXPECT_EQ(std::vector<std::uint8_t>(block->begin(), block->begin() + 6), pcm_bytes({1, 2, 3}));
  (*mic)->stop();
}

TEST(MicOpen, FailsWithTheMicrophoneMessageWhenNoRealInputOpens) {
  struct Case {
    const char* what;
    std::optional<DeviceRef> configured;
    std::vector<AlsaTestDevice> devices;
  };
  const Case cases[] = {
      {"only the cable besides a bad choice",
       DeviceRef{42},
       {capture(kCableOutput), playback("Speakers")}},
      {"no input at all", std::nullopt, {playback("Speakers")}},
      {"a name that matches nothing",
       DeviceRef{std::string("Studio Mic")},
       {capture(kCableOutput)}},
  };
  // Each case builds and tears down its own device configuration within one iteration.
  for (const auto& c : cases) {
    AlsaTestConfig alsa(c.devices);
    auto settings = settings_with(c.configured);
    ::testing::internal::CaptureStdout();
    auto mic = MicStream::open(settings);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(mic) << c.what;
    EXPECT_EQ(mic.error(),
              "Could not open the system microphone. Check macOS Sound input settings and try "
              "again.")
        << c.what;
    // A failed open leaves the configured input as it was.
    EXPECT_EQ(settings->input_device, c.configured) << c.what;
    EXPECT_THAT(out, Not(HasSubstr("FALLBACK OPENED"))) << c.what;
    EXPECT_THAT(out, Not(HasSubstr("FALLBACK FAILED"))) << c.what;  // no candidates at all
  }
}

TEST(MicQueue, TheFiveHundredAndFirstWaitingBlockIsDropped) {
  // 1 ms blocks (48 frames) so that 500 of them fill up quickly.
  const int frames = 48;
  // 700 numbered blocks, more than the 600 awaited, so blocks that arrive while the queue is full
  // still carry numbers.
  AlsaTestConfig alsa({capture("Built-in Mic", pcm_bytes(numbered_blocks(700, frames)))});
  auto mic = MicStream::open(settings_with(std::nullopt, 1));
  ASSERT_TRUE(mic) << mic.error();
  ASSERT_TRUE((*mic)->start());

  const auto give_up = std::chrono::steady_clock::now() + 30s;
  // Nothing is read until 600 blocks are captured, so 100 of them arrive while the 500-block queue
  // is full.
  while ((*mic)->total_chunks() < 600 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE((*mic)->total_chunks(), 600u) << "capture too slow";

  auto first_sample = [](const AudioBlock& block) {
    // Rebuilds the first little-endian 16-bit sample from the block's first two bytes.
    return static_cast<std::int16_t>(block[0] | block[1] << 8);
  };
  for (int k = 0; k < 500; ++k) {
    auto block = (*mic)->next_block(kWait);
    ASSERT_TRUE(block);
    // 48 frames of 2 bytes each.
    ASSERT_EQ(block->size(), std::size_t{frames * 2});
    // The queue kept the oldest 500 blocks in order: a full queue drops the incoming block and
    // keeps the queued ones.
    ASSERT_EQ(first_sample(*block), k + 1) << "block " << k;
  }
  // Blocks 500 to 599 came while the queue was full: the next one is a later block.
  auto next = (*mic)->next_block(kWait);
  ASSERT_TRUE(next);
  const int value = first_sample(*next);
  // Values 501 to 600 were dropped, so the next block is either a later numbered one (above 600)
  // or silence after the input ran out.
  EXPECT_TRUE(value == 0 || value > 600) << value;
  (*mic)->stop();
}

TEST(MicStop, TwiceAndFromTwoThreadsReleasesTheDeviceAndEndsTheBlockStream) {
  AlsaTestConfig alsa({capture("Built-in Mic", pcm_bytes(numbered_blocks(50, 480)))});
  auto opened = MicStream::open(settings_with(std::nullopt));
  ASSERT_TRUE(opened) << opened.error();
  MicStream& mic = **opened;
  ASSERT_TRUE(mic.start());
  ASSERT_TRUE(mic.next_block(kWait));

  // A reader waiting on an empty queue is released by the stop well within its bound.
  std::optional<AudioBlock> last = AudioBlock{};
  std::thread reader([&] {
    while (last) last = mic.next_block(kWait);
  });
  ::testing::internal::CaptureStdout();
  std::thread other([&] { mic.stop(); });
  mic.stop();
  other.join();
  reader.join();
  mic.stop();
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(last, std::nullopt);
  EXPECT_TRUE(mic.stopped());
  // Stopping twice, or from two threads, produces no warning line.
  EXPECT_THAT(out, Not(HasSubstr("WARN")));
  // Each call refreshed the device list.
  std::size_t refreshes = 0;
  for (auto at = out.find("PORTAUDIO DEVICES REFRESHED"); at != std::string::npos;
       at = out.find("PORTAUDIO DEVICES REFRESHED", at + 1)) {
    ++refreshes;
  }
  // Three calls produce three refreshes: a stop on an already released stream still refreshes the
  // list.
  EXPECT_EQ(refreshes, 3u);

  const auto counted = mic.total_chunks();
  // Long enough for about ten 10 ms blocks; the count must not move.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(mic.total_chunks(), counted) << "capture went on after stop";
  // A stopped stream can't be started again.
  EXPECT_FALSE(mic.start());
}

TEST(MicStop, TheReadyDescriptorServesAnEventLoopAndSignalsTheStop) {
  AlsaTestConfig alsa({capture("Built-in Mic", pcm_bytes(numbered_blocks(20, 480)))});
  auto opened = MicStream::open(settings_with(std::nullopt));
  ASSERT_TRUE(opened) << opened.error();
  MicStream& mic = **opened;
  ASSERT_TRUE(mic.start());

  // As an event loop would: wait for the descriptor, then take blocks until there are none.
  auto wait_ready = [&] {
    // Polls with a 10 s timeout and is true only when the descriptor is readable.
    pollfd fd{mic.block_ready_fd(), POLLIN, 0};
    return ::poll(&fd, 1, 10'000) == 1;
  };
  int taken = 0;
  // After each wake the inner loop drains the whole queue, because the descriptor signals only at
  // every second block.
  while (taken < 5) {
    ASSERT_TRUE(wait_ready()) << "no block within the time bound";
    while (auto block = mic.try_next_block()) {
      ASSERT_EQ(block->size(), 960u);
      if (taken < 20) {
        // The first byte is the low byte of the first sample, which equals the block number.
        EXPECT_EQ((*block)[0], taken + 1);  // in order; silence follows the input
      }
      ++taken;
    }
  }

  std::thread stopper([&] { mic.stop(); });
  stopper.join();
  // The stop makes the descriptor readable, so a waiting loop wakes and then finds no block.
  EXPECT_TRUE(wait_ready());
  EXPECT_EQ(mic.try_next_block(), std::nullopt);
  EXPECT_TRUE(mic.stopped());
}

TEST(PortAudioRefresh, LeavesOpenStreamsAloneAndReadsTheListAnewOnceTheyClose) {
  AlsaTestConfig before({capture("Old Mic")});
  auto library = PortAudioLibrary::acquire();
  ASSERT_TRUE(library) << library.error();
  ASSERT_GE(device_index("Old Mic"), 0);

  // Mono 16-bit input with a 0.05 s suggested latency, opened straight through the wrapper so that
  // the library counts one open stream.
  PaStreamParameters params{device_index("Old Mic"), 1, paInt16, 0.05, nullptr};
  auto stream = PortAudioStream::open(
      &params, nullptr, 48000, 480,
      [](const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
         void*) { return int{paContinue}; },
      nullptr);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(stream->start());

  // A restart would close the running stream: the request answers from the list it has.
  AlsaTestConfig after({capture("New Mic")});
  ::testing::internal::CaptureStdout();
  // Succeeds but leaves the library running: nothing is printed, and the old device is still
  // listed.
  EXPECT_TRUE(refresh_portaudio_devices());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_GE(device_index("Old Mic"), 0);
  EXPECT_TRUE(stream->is_open());

  // With the stream closed, nothing holds off the restart.
  ASSERT_TRUE(stream->close());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(refresh_portaudio_devices());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "PORTAUDIO DEVICES REFRESHED\n");
  // The new configuration has been read, so the old device is gone.
  EXPECT_EQ(device_index("Old Mic"), -1);
  EXPECT_GE(device_index("New Mic"), 0);
}

}  // namespace
}  // namespace talvane::engine
