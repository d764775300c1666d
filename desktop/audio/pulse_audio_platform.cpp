/*
 * Implements the audio platform on a PulseAudio-compatible server by running pactl. Each query
 * re-lists sources and sinks, so state is not cached between calls. Sources and sinks are mapped
 * into one numeric ID space, and monitor sources are dropped from that list. "Installing" the
 * cable loads the load-module lines of a package file. Those lines are then copied between marker
 * lines in the user's start script so they load again later. remove_virtual_microphone unloads
 * them and takes the block out again.
 */
#include "desktop/audio/pulse_audio_platform.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "common/bounded_json.h"
#include "common/env.h"
#include "common/sound_server_names.h"
#include "common/text.h"
#include "desktop/platform/child_process.h"

namespace talvane::desktop {
namespace {

// Every module line of ours carries this name, which is also how they are found to unload.
constexpr const char* kCableName = "talvane_cable";
// These marker lines delimit the block that run_installer writes and without_block removes, so
// they must not change between versions of the file.
constexpr const char* kBlockBegin = "### talvane virtual cable: begin";
constexpr const char* kBlockEnd = "### talvane virtual cable: end";
constexpr const char* kSystemInclude = ".include /etc/pulse/default.pa";

// A status for failures that are not pactl's exit code.
constexpr int kNoSuchDevice = -1;
constexpr int kCannotRun = -2;

// Runs pactl and captures its output. The Result is an error only when pactl cannot be started. A
// non-zero exit status is returned as a value.
Result<CapturedRun> pactl(std::vector<std::string> args) {
  LaunchOptions options;
  options.program = "pactl";
  options.args = std::move(args);
  // Names and descriptions come back in the server's own spelling, not translated.
  options.extra_env = {{"LC_ALL", "C"}};
  return run_captured(options);
}

// The channel count is the number before "ch" in the sample specification, e.g. "s16le 2ch
// 44100Hz" gives 2. A missing or unparsable count gives 0.
int channel_count(const std::string& sample_spec) {
  static const std::regex channels("(\\d+)ch");
  std::smatch match;
  if (!std::regex_search(sample_spec, match, channels)) return 0;
  return parse_whole_number(match[1].str()).value_or(0);
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The configuration text without our block.
std::string without_block(const std::string& text) {
  auto begin = text.find(kBlockBegin);
  if (begin == std::string::npos) return text;
  auto end = text.find(kBlockEnd, begin);
  // Without an end marker, everything from the begin marker to the end of the text is dropped.
  end = end == std::string::npos ? text.size() : text.find('\n', end);
  // The cut runs past the newline that ends the end-marker line, so no blank line is left behind.
  end = end == std::string::npos ? text.size() : end + 1;
  return text.substr(0, begin) + text.substr(end);
}

Status write_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  // Failing to create the directories is not reported here. It surfaces as the write below
  // failing.
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return Error{"Cannot write " + path.string()};
  return ok_status();
}

bool is_input(AudioSelector selector) {
  return selector == AudioSelector::default_input;
}

}  // namespace

PulseAudioPlatform::PulseAudioPlatform(std::filesystem::path user_config)
    : user_config_(std::move(user_config)) {
  // An empty path selects the default: $XDG_CONFIG_HOME/pulse/default.pa, or
  // ~/.config/pulse/default.pa when that variable is unset or empty.
  if (user_config_.empty()) {
    auto config_home = env_get("XDG_CONFIG_HOME");
    std::filesystem::path base = config_home && !config_home->empty()
                                     ? std::filesystem::path(*config_home)
                                     : home_dir() / ".config";
    user_config_ = base / "pulse" / "default.pa";
  }
}

// Sources are listed before sinks, and each entry is pushed to listing.devices and named together,
// so the two stay index-aligned until monitors are filtered out below. A spawn failure returns at
// once. A bad exit or non-array output keeps the first failing status and moves on to the other
// kind. Standard error from both runs is kept.
PulseAudioPlatform::Listing PulseAudioPlatform::read_devices() {
  Listing listing;
  std::vector<SoundServerDevice> named;
  for (bool sinks : {false, true}) {
    auto run = pactl({"--format=json", "list", sinks ? "sinks" : "sources"});
    if (!run) {
      listing.error = run.error();
      listing.status = kCannotRun;
      return listing;
    }
    listing.err += run->err;
    auto document = parse_json_bounded(run->out);
    if (run->exit_status != 0 || !document.is_array()) {
      if (listing.status == 0)
        listing.status = run->exit_status != 0 ? run->exit_status : kCannotRun;
      continue;
    }
    for (const auto& entry : document) {
      if (!entry.is_object()) continue;
      // Entries with no non-negative index cannot be given an ID and are skipped.
      auto index = entry.value("index", -1);
      if (index < 0) continue;
      // pactl names the sink a monitor source repeats "monitor_source" (older ones
      // "monitor_of_sink"); an ordinary source has none.
      auto names_sink = [&](const char* key) {
        auto found = entry.find(key);
        return found != entry.end() && found->is_string() && !found->get<std::string>().empty();
      };
      bool monitor = !sinks && (names_sink("monitor_source") || names_sink("monitor_of_sink"));
      // Sources and sinks are numbered separately; interleave them into one ID space where 0
      // stays "no device".
      listing.devices.push_back({static_cast<uint32_t>(index) * 2 + (sinks ? 3 : 2), sinks,
                                 entry.value("name", ""), "",
                                 channel_count(entry.value("sample_specification", ""))});
      named.push_back({entry.value("name", ""), entry.value("description", ""), sinks, monitor});
    }
  }
  // Names are computed over the full list, monitors included, so names[i] matches named[i] and
  // listing.devices[i].
  auto names = sound_server_device_names(named);
  std::vector<Device> offered;
  for (std::size_t i = 0; i < listing.devices.size(); ++i) {
    if (named[i].is_monitor) continue;
    listing.devices[i].shown = names[i];
    offered.push_back(std::move(listing.devices[i]));
  }
  listing.devices = std::move(offered);
  return listing;
}

// On any read failure the list is empty and the status passed on is the first failing one.
AudioRead<std::vector<PulseAudioPlatform::Device>> PulseAudioPlatform::list() {
  auto listing = read_devices();
  if (listing.status != 0) return {listing.status, {}};
  return {0, std::move(listing.devices)};
}

// Only a pactl that cannot be started is an error. A failing listing still gives a report with
// whatever devices were read, plus the collected standard error.
Result<AudioReport> PulseAudioPlatform::audio_report() {
  auto listing = read_devices();
  if (listing.error) return Error{*listing.error};
  AudioReport report;
  report.err = listing.err;
  std::string text = "Audio:\n\n    Devices:\n\n";
  for (const auto& device : listing.devices) {
    text += "        " + device.shown + ":\n\n";
    text += device.is_sink ? "          Output Channels: " : "          Input Channels: ";
    text += std::to_string(device.channels) + "\n";
    text += "          Name: " + device.name + "\n\n";
  }
  report.out = text;
  return report;
}

AudioRead<uint32_t> PulseAudioPlatform::default_device(AudioSelector selector) {
  // Output and system output both map to the default sink. Only the input selector uses the
  // source.
  auto run = pactl({is_input(selector) ? "get-default-source" : "get-default-sink"});
  if (!run) return {kCannotRun, 0};
  if (run->exit_status != 0) return {run->exit_status, 0};
  auto name = trim(run->out);
  auto devices = list();
  if (devices.status != 0) return {devices.status, 0};
  for (const auto& device : devices.value) {
    // The direction must match too, so a sink and a source sharing a name cannot be confused. A
    // default that is not listed, such as a monitor, gives 0.
    if (device.name == name && device.is_sink != is_input(selector)) return {0, device.id};
  }
  return {0, 0};
}

AudioRead<std::optional<std::string>> PulseAudioPlatform::device_uid(uint32_t id) {
  auto devices = list();
  if (devices.status != 0) return {devices.status, {}};
  for (const auto& device : devices.value) {
    if (device.id == id) {
      // A device with an empty server name reads as having no UID.
      if (device.name.empty()) return {0, std::nullopt};
      return {0, device.name};
    }
  }
  return {kNoSuchDevice, {}};
}

// On a failed listing, the count is 0 along with the failing status.
AudioRead<uint32_t> PulseAudioPlatform::device_count() {
  auto devices = list();
  return {devices.status, static_cast<uint32_t>(devices.value.size())};
}

AudioRead<std::vector<uint32_t>> PulseAudioPlatform::devices() {
  auto devices = list();
  std::vector<uint32_t> ids;
  for (const auto& device : devices.value) ids.push_back(device.id);
  return {devices.status, ids};
}

// The ID is looked up in a fresh listing. An unknown ID or a wrong direction gives kNoSuchDevice,
// and otherwise pactl's exit status is returned.
int PulseAudioPlatform::set_default_device(AudioSelector selector, uint32_t id) {
  auto devices = list();
  if (devices.status != 0) return devices.status;
  for (const auto& device : devices.value) {
    if (device.id != id) continue;
    // An input default must be a source and an output default a sink.
    if (device.is_sink == is_input(selector)) return kNoSuchDevice;
    auto run = pactl({device.is_sink ? "set-default-sink" : "set-default-source", device.name});
    if (!run) return kCannotRun;
    return run->exit_status;
  }
  return kNoSuchDevice;
}

Status PulseAudioPlatform::open_microphone_settings() {
  // The settings programs are tried in order and the first one that launches wins. If none
  // launches, the last launch error is returned.
  const std::vector<std::pair<std::string, std::vector<std::string>>> settings_programs = {
      {"pavucontrol", {"--tab=4"}},
      {"gnome-control-center", {"sound"}},
      {"systemsettings", {"kcm_pulseaudio"}},
  };
  Status last = Error{"No such file or directory"};
  for (const auto& [program, args] : settings_programs) {
    LaunchOptions options;
    options.program = program;
    options.args = args;
    last = launch_detached(options);
    if (last.ok()) return last;
  }
  return last;
}

// Every output line of "list short modules" that contains the cable name anywhere is taken. Its
// module ID is the text before the first tab.
void PulseAudioPlatform::unload_cable_modules() {
  auto modules = pactl({"list", "short", "modules"});
  if (!modules || modules->exit_status != 0) return;
  std::vector<std::string> ours;
  std::istringstream lines(modules->out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(kCableName) == std::string::npos) continue;
    ours.push_back(line.substr(0, line.find('\t')));
  }
  // Later modules (the remapped microphone) depend on earlier ones (the sink).
  for (auto it = ours.rbegin(); it != ours.rend(); ++it) pactl({"unload-module", *it});
}

// The first argument is not used here. Only the package's lines starting with "load-module " are
// used, and every other line is ignored.
Result<int> PulseAudioPlatform::run_installer(const std::string&,
                                              const std::filesystem::path& package) {
  std::ifstream in(package);
  if (!in) return Error{"Cannot read " + package.string()};
  std::vector<std::string> module_lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("load-module ", 0) == 0) module_lines.push_back(line);
  }

  // Earlier cable modules are unloaded first, so installing again does not load a second copy.
  unload_cable_modules();
  for (const auto& module_line : module_lines) {
    // "load-module module-x a=1 b=2" becomes the arguments load-module, module-x and "a=1 b=2".
    auto rest = trim(module_line.substr(std::string("load-module ").size()));
    auto space = rest.find(' ');
    std::vector<std::string> args = {"load-module", rest.substr(0, space)};
    // pactl hands everything after the module name to the module as one argument string.
    if (space != std::string::npos) args.push_back(trim(rest.substr(space + 1)));
    auto run = pactl(args);
    if (!run) return Error{run.error()};
    // The first failing module stops installation with pactl's status before the start script is
    // written. Modules loaded before it stay loaded.
    if (run->exit_status != 0) return run->exit_status;
  }

  // A user start script replaces the system one, so a new file starts by including it.
  std::error_code error;
  // An existing script loses its old block and then gets the new one appended, so repeated
  // installs leave a single block.
  std::string text = std::filesystem::exists(user_config_, error)
                         ? without_block(read_file(user_config_))
                         : std::string(kSystemInclude) + "\n";
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += std::string(kBlockBegin) + "\n";
  for (const auto& module_line : module_lines) text += module_line + "\n";
  text += std::string(kBlockEnd) + "\n";
  // A failed write is reported as exit status 1, the same way a failed installer command would be.
  if (!write_file(user_config_, text).ok()) return 1;
  return 0;
}

Status PulseAudioPlatform::remove_virtual_microphone() {
  unload_cable_modules();
  std::error_code error;
  if (!std::filesystem::exists(user_config_, error)) return ok_status();
  auto text = without_block(read_file(user_config_));
  // If the script holds nothing but the include line, which is what run_installer writes for a new
  // file, the file is deleted rather than rewritten.
  if (text == std::string(kSystemInclude) + "\n") {
    std::filesystem::remove(user_config_, error);
    return ok_status();
  }
  return write_file(user_config_, text);
}

}  // namespace talvane::desktop
