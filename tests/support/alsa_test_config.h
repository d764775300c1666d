#pragma once
// ALSA devices defined by a test: writes an ALSA configuration into a fresh temp folder and
// points ALSA_CONFIG_PATH at it, so that the audio library, once initialised afterwards, lists
// exactly these devices (plus whatever sound cards the machine has). No sound server and no HOME
// are involved, and tests running in parallel each see only their own devices.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::testing {

struct AlsaTestDevice {
  enum class Direction { capture, playback, both };

  // The device's name in the audio library's list: the configuration key, used as it stands.
  std::string name;
  Direction direction = Direction::capture;
  // The sample rates the device accepts; any other rate is refused. The device's default rate is
  // the one the audio library settles on among these (44100 when listed).
  std::vector<int> rates = {48000};
  int channels = 1;
  // Capture delivers these bytes (interleaved signed 16-bit little-endian frames) from the first
  // frame on, then silence. Playback appends every frame the application writes, as it is
  // written, to output_file(name). Both run in real time.
  std::vector<std::uint8_t> input;
  // When set, the device goes away this many frames after each start, as an unplugged one does:
  // it turns disconnected and every further read or write fails.
  int fail_after_frames = 0;
  // With fail_after_frames: the device fails instead as a sound server's does once the server is
  // gone: it reports an overrun, and every attempt to restart it fails.
  bool fail_restart = false;
};

class AlsaTestConfig {
 public:
  // Writes the configuration, sets ALSA_CONFIG_PATH and quiets ALSA's error printing. Throws
  // std::runtime_error when the folder or file cannot be written. An entry "unopenable" that no
  // one can open is always added: PortAudio 19.6 asserts while listing when every entry opens.
  explicit AlsaTestConfig(const std::vector<AlsaTestDevice>& devices);
  ~AlsaTestConfig();
  AlsaTestConfig(const AlsaTestConfig&) = delete;
  AlsaTestConfig& operator=(const AlsaTestConfig&) = delete;

  // Plugs in one more device: the configuration is replaced whole, and the audio library sees
  // the device the next time it reads its device list.
  void add(const AlsaTestDevice& device);

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& config_file() const { return config_file_; }
  // Where a playback device writes what it plays.
  std::filesystem::path output_file(std::string_view device) const;
  // Where a capture device records the time it waited for a reader a whole buffer behind: a line
  // "<frame> <frames>" each time.
  std::filesystem::path lost_file(std::string_view device) const;

 private:
  void write_config() const;
  std::filesystem::path file_of(std::string_view device, std::string_view suffix) const;

  std::filesystem::path folder_;
  std::filesystem::path config_file_;
  std::vector<std::string> names_;
  std::string definitions_;  // one line per device
};

// Signed 16-bit little-endian mono samples as bytes.
std::vector<std::uint8_t> pcm_bytes(const std::vector<std::int16_t>& samples);

}  // namespace talvane::testing
