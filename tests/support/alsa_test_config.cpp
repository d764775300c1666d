/*
 * Builds an ALSA configuration in a fresh temp folder, where each test device becomes a named
 * entry of the paced plugin type, wrapped in an asym entry when it goes one way only. Each
 * device's input bytes, played frames and lost-time lines are kept in numbered files beside the
 * configuration. The constructor makes the folder, adds every device, then points ALSA_CONFIG_PATH
 * at the file. add appends one definition and rewrites the whole file, so names_ and definitions_
 * grow together and a device's files are found by its place in names_. The destructor removes the
 * folder with everything in it.
 */
#include "tests/support/alsa_test_config.h"

#include <alsa/asoundlib.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace talvane::testing {
namespace {

// ALSA error handler that drops every message, so opening or failing test devices prints nothing.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// Escapes quotes and backslashes so a name or path with spaces or quotes stays one configuration
// string; for example a"b becomes "a\"b".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Channels and rates are always written; the three files only when their path is non-empty,
// fail_after_frames only when positive and fail_restart only when set. A mono capture device at
// 16000 Hz gives "{ type talvane_paced channels 1 rates [ 16000 ] infile ... lostfile ... }".
std::string paced_definition(const AlsaTestDevice& device, const std::filesystem::path& infile,
                             const std::filesystem::path& outfile,
                             const std::filesystem::path& lostfile) {
  std::ostringstream out;
  out << "{ type talvane_paced channels " << device.channels << " rates [";
  for (int rate : device.rates) out << ' ' << rate;
  out << " ]";
  if (!infile.empty()) out << " infile " << quoted(infile.string());
  if (!outfile.empty()) out << " outfile " << quoted(outfile.string());
  if (!lostfile.empty()) out << " lostfile " << quoted(lostfile.string());
  if (device.fail_after_frames > 0) out << " fail_after_frames " << device.fail_after_frames;
  if (device.fail_restart) out << " fail_restart yes";
  out << " }";
  return out.str();
}

}  // namespace

AlsaTestConfig::AlsaTestConfig(const std::vector<AlsaTestDevice>& devices) {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvane-alsa-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so afterwards pattern names the folder it created.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temp folder");
  folder_ = pattern;
  config_file_ = folder_ / "asound.conf";
  for (const auto& device : devices) add(device);
  // add writes the file for each device; with no devices it is written here, so the path set below
  // always names an existing file.
  if (devices.empty()) write_config();
  // The variable is process-wide and overwritten, so the configuration constructed last is the one
  // ALSA reads.
  setenv("ALSA_CONFIG_PATH", config_file_.c_str(), 1);
  snd_lib_error_set_handler(quiet_alsa_errors);
}

void AlsaTestConfig::add(const AlsaTestDevice& device) {
  // Pushed first because a device's file number is its 1-based place in names_, and lost_file
  // below only finds the name after this.
  names_.push_back(device.name);
  std::filesystem::path infile;
  std::filesystem::path outfile;
  std::filesystem::path lostfile;
  // Capture and both-way devices get a "<n>.in" file holding the input bytes, written even when
  // there are none.
  if (device.direction != AlsaTestDevice::Direction::playback) {
    lostfile = lost_file(device.name);
    infile = folder_ / (std::to_string(names_.size()) + ".in");
    std::ofstream(infile, std::ios::binary)
        .write(reinterpret_cast<const char*>(device.input.data()),
               static_cast<std::streamsize>(device.input.size()));
  }
  if (device.direction != AlsaTestDevice::Direction::capture) outfile = output_file(device.name);
  std::string body = paced_definition(device, infile, outfile, lostfile);
  std::ostringstream conf;
  conf << "pcm." << quoted(device.name) << " ";
  // A one-way device is wrapped in asym with only its own direction defined; a both-way device
  // uses the plugin entry as it is.
  switch (device.direction) {
    case AlsaTestDevice::Direction::capture:
      conf << "{ type asym capture.pcm " << body << " }\n";
      break;
    case AlsaTestDevice::Direction::playback:
      conf << "{ type asym playback.pcm " << body << " }\n";
      break;
    case AlsaTestDevice::Direction::both:
      conf << body << "\n";
      break;
  }
  definitions_ += conf.str();
  write_config();
}

void AlsaTestConfig::write_config() const {
  // Written beside and renamed into place: a reader sees the old file or the new one, whole.
  const std::filesystem::path next = folder_ / "asound.conf.next";
  std::ofstream file(next);
  // The plugin type is declared before the definitions that use it, and the unopenable entry
  // always comes last.
  file << "pcm_type.talvane_paced { lib " << quoted(TALVANE_ALSA_PLUGIN_PATH) << " }\n"
       << definitions_ << "pcm.unopenable { type hw card 99 }\n";
  file.close();
  // close flushes, so a failed write only shows in the stream state after it.
  if (!file) throw std::runtime_error("cannot write " + next.string());
  std::filesystem::rename(next, config_file_);
}

AlsaTestConfig::~AlsaTestConfig() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path AlsaTestConfig::output_file(std::string_view device) const {
  return file_of(device, ".out");
}

std::filesystem::path AlsaTestConfig::lost_file(std::string_view device) const {
  return file_of(device, ".lost");
}

// Searches by name and the first match wins, so a repeated name shares the first device's files;
// an unknown name throws.
std::filesystem::path AlsaTestConfig::file_of(std::string_view device,
                                              std::string_view suffix) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == device) return folder_ / (std::to_string(i + 1) + std::string(suffix));
  }
  throw std::invalid_argument("no test device named " + std::string(device));
}

// Low byte first; the cast to unsigned keeps the two's-complement bits, so -2 (0xFFFE) becomes the
// bytes FE FF.
std::vector<std::uint8_t> pcm_bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t sample : samples) {
    auto value = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

}  // namespace talvane::testing
