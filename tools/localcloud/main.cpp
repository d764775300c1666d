// talvane-localcloud: stand-ins for every outside service on one loopback port.
//
//   talvane-localcloud --port N [--state DIR] [--provider-key [PROVIDER=]KEY]... [--threads N]
//
// Prints one "LOCALCLOUD <service> <base URL>" line per service, then "LOCALCLOUD ready", and
// runs until SIGTERM or SIGINT, then exits 0.

#include <csignal>
#include <cstdio>
#include <string>

#include <pthread.h>

#include "backend/common/console.h"
#include "tools/localcloud/account_and_hosted_services.h"
#include "tools/localcloud/local_cloud.h"

namespace {

using talvane::localcloud::LocalCloudOptions;

constexpr const char* kUsage =
    "usage: talvane-localcloud --port N [--state DIR] [--provider-key [PROVIDER=]KEY]... "
    "[--threads N]\n"
    "  --port N          port on 127.0.0.1 (0 picks a free one)\n"
    "  --state DIR       folder for the services' files\n"
    "  --provider-key K  a key every provider accepts; openai=K, deepgram=K, cartesia=K or\n"
    "                    elevenlabs=K for one provider only (repeatable)\n"
    "  --threads N       server threads (default 4)\n";

bool parse_number(const std::string& text, int low, int high, int& out) {
  try {
    std::size_t used = 0;
    int value = std::stoi(text, &used);
    if (used != text.size() || value < low || value > high) return false;
    out = value;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The options, or an error sentence.
talvane::Result<LocalCloudOptions> parse_arguments(int argc, char** argv) {
  LocalCloudOptions options;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") return talvane::Error{""};
    if (i + 1 >= argc) return talvane::Error{"missing value after " + name};
    std::string value = argv[++i];
    if (name == "--port") {
      if (!parse_number(value, 0, 65535, options.port)) return talvane::Error{"bad --port"};
      have_port = true;
    } else if (name == "--threads") {
      if (!parse_number(value, 1, 64, options.threads)) return talvane::Error{"bad --threads"};
    } else if (name == "--state") {
      options.state_dir = value;
    } else if (name == "--provider-key") {
      auto eq = value.find('=');
      auto provider = eq == std::string::npos
                          ? std::nullopt
                          : talvane::localcloud::provider_named(value.substr(0, eq));
      std::string key = provider ? value.substr(eq + 1) : value;
      if (key.empty()) return talvane::Error{"empty --provider-key"};
      options.provider_keys.emplace_back(provider, key);
    } else {
      return talvane::Error{"unknown option " + name};
    }
  }
  if (!have_port) return talvane::Error{"--port is required"};
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_arguments(argc, argv);
  if (!options) {
    if (!options.error().empty())
      std::fprintf(stderr, "talvane-localcloud: %s\n", options.error().c_str());
    std::fputs(kUsage, stderr);
    return options.error().empty() ? 0 : 2;
  }

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  talvane::localcloud::LocalCloud cloud(std::move(*options));
  auto services = talvane::localcloud::add_account_and_hosted_services(cloud);
  if (auto started = cloud.start(); !started) {
    std::fprintf(stderr, "talvane-localcloud: %s\n", started.error().c_str());
    return 1;
  }
  services->started(cloud.http_url());
  for (const auto& [service, url] : cloud.service_urls()) {
    talvane::console_line("LOCALCLOUD " + service + " " + url);
  }
  talvane::console_line("LOCALCLOUD ready");

  int received = 0;
  sigwait(&stop_signals, &received);
  cloud.stop();
  talvane::console_line("LOCALCLOUD stopped");
  return 0;
}
