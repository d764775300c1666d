// talvane-localcloud: stand-ins for every outside service on one loopback port.
//
//   talvane-localcloud --port N [--state DIR] [--provider-key [PROVIDER=]KEY]... [--threads N]
//                      [--recogniser NAME] [--translator NAME] [--synthesiser NAME] [--offline]
//
// Prints one "LOCALCLOUD <service> <base URL>" line per service, then "LOCALCLOUD ready", and
// runs until SIGTERM or SIGINT, then exits 0.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <pthread.h>

#include "common/console.h"
#include "tools/localcloud/account_and_hosted_services.h"
#include "tools/localcloud/crypto/encoding.h"
#include "tools/localcloud/local_cloud.h"
#include "tools/localcloud/local_engines.h"

namespace {

using talvane::localcloud::EngineChoice;
using talvane::localcloud::LocalCloudOptions;

// The account --offline makes; its password comes from LOCALCLOUD_OFFLINE_PASSWORD or is made
// afresh at each start.
constexpr const char* kOfflineEmail = "offline@talvane.local";
// Read once at startup. An unset or empty variable both mean a password is generated.
constexpr const char* kOfflinePasswordVariable = "LOCALCLOUD_OFFLINE_PASSWORD";

// The parsed command line: server options, the engine names, and whether the offline user is
// seeded.
struct Arguments {
  LocalCloudOptions options;
  EngineChoice engines;
  bool offline = false;
};

constexpr const char* kUsage =
    "usage: talvane-localcloud --port N [--state DIR] [--provider-key [PROVIDER=]KEY]... "
    "[--threads N]\n"
    "  --port N          port on 127.0.0.1 (0 picks a free one)\n"
    "  --state DIR       folder for the services' files\n"
    "  --provider-key K  a key every provider accepts; openai=K, deepgram=K, cartesia=K or\n"
    "                    elevenlabs=K for one provider only (repeatable)\n"
    "  --threads N       server threads (default 4)\n"
    "  --recogniser R    scripted (default) or pocketsphinx\n"
    "  --translator T    scripted (default) or apertium\n"
    "  --synthesiser S   tone (default) or espeak\n"
    "  --offline         every local engine, and a confirmed user with a ready personal voice\n"
    "                    (its e-mail and password are printed; English to Spanish only)\n";

// Takes the whole text as a base-10 int in [low, high]. For example, "80x" fails because `used`
// stops at 2. Out-of-range or non-numeric text makes stoi throw, and that is caught as a failure.
// `out` is left untouched unless the parse succeeds.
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
talvane::Result<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  auto& options = arguments.options;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // An empty error is the signal for help: main prints the usage and exits 0 instead of 2.
    if (name == "--help" || name == "-h") return talvane::Error{""};
    if (name == "--offline") {
      arguments.offline = true;
      // Arguments are handled left to right. So "--offline --translator scripted" keeps scripted
      // translation, while a later --offline overrides earlier engine flags.
      arguments.engines = EngineChoice::all_local();
      continue;
    }
    // Every option except --help and --offline takes the next argument as its value.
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
      // "openai=K" names one provider. With no '=', or a prefix that provider_named does not
      // recognise, the whole value, including any '=', becomes a key for every provider.
      auto eq = value.find('=');
      auto provider = eq == std::string::npos
                          ? std::nullopt
                          : talvane::localcloud::provider_named(value.substr(0, eq));
      std::string key = provider ? value.substr(eq + 1) : value;
      // Catches "openai=" as well as an empty argument.
      if (key.empty()) return talvane::Error{"empty --provider-key"};
      options.provider_keys.emplace_back(provider, key);
    } else if (name == "--recogniser") {
      if (value != "scripted" && value != "pocketsphinx") return talvane::Error{"bad " + name};
      arguments.engines.recogniser = value;
    } else if (name == "--translator") {
      if (value != "scripted" && value != "apertium") return talvane::Error{"bad " + name};
      arguments.engines.translator = value;
    } else if (name == "--synthesiser") {
      if (value != "tone" && value != "espeak") return talvane::Error{"bad " + name};
      arguments.engines.synthesiser = value;
    } else {
      return talvane::Error{"unknown option " + name};
    }
  }
  // --port is mandatory even though 0 is allowed, so the caller always decides on a free port
  // versus a fixed one.
  if (!have_port) return talvane::Error{"--port is required"};
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = parse_arguments(argc, argv);
  if (!arguments) {
    if (!arguments.error().empty())
      std::fprintf(stderr, "talvane-localcloud: %s\n", arguments.error().c_str());
    std::fputs(kUsage, stderr);
    // Exit 0 for --help, 2 for a usage error. Engine, seeding and start failures below exit 1.
    return arguments.error().empty() ? 0 : 2;
  }
  // Engines start before the server does, so a missing local package ends the process before any
  // URL is printed.
  if (auto installed = talvane::localcloud::install_engines(arguments->engines, arguments->options);
      !installed) {
    std::fprintf(stderr, "talvane-localcloud: %s\n", installed.error().c_str());
    return 1;
  }

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // The mask is set in the main thread before LocalCloud creates any thread. Threads inherit it,
  // so SIGTERM and SIGINT stay pending for the sigwait at the end.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writes to a socket whose peer has gone then fail with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The options are moved into the cloud, so arguments->options must not be read after this.
  talvane::localcloud::LocalCloud cloud(std::move(arguments->options));
  // The account and hosted services are wired into the router and control API before start().
  auto services = talvane::localcloud::add_account_and_hosted_services(cloud);
  const char* given_password = std::getenv(kOfflinePasswordVariable);
  const bool password_given = given_password != nullptr && *given_password != '\0';
  // One password serves both the first seeding and every reseeding after a reset.
  const std::string offline_password =
      password_given ? given_password : talvane::localcloud::random_hex(12);
  if (arguments->offline) {
    // The offline user is created before start, so it exists when "LOCALCLOUD ready" is printed.
    auto seeded = services->add_ready_user(kOfflineEmail, offline_password);
    if (!seeded) {
      std::fprintf(stderr, "talvane-localcloud: the offline user: %s\n", seeded.error().c_str());
      return 1;
    }
    // A reset empties the accounts; the offline user comes back with it.
    cloud.add_reset_hook([&services, &offline_password] {
      (void)services->add_ready_user(kOfflineEmail, offline_password);
    });
  }
  if (auto started = cloud.start(); !started) {
    std::fprintf(stderr, "talvane-localcloud: %s\n", started.error().c_str());
    return 1;
  }
  // Called only after start, when the real port (possibly chosen by the system for --port 0) is in
  // the URL.
  services->started(cloud.http_url());
  for (const auto& [service, url] : cloud.service_urls()) {
    talvane::console_line("LOCALCLOUD " + service + " " + url);
  }
  if (arguments->offline) {
    // A password made here is shown once so it can be typed in; a given one is not repeated.
    talvane::console_line(std::string("LOCALCLOUD offline user ") + kOfflineEmail + " password " +
                          (password_given ? std::string("(from ") + kOfflinePasswordVariable + ")"
                                          : offline_password));
  }
  // Callers can wait for this line, which comes after every service line.
  talvane::console_line("LOCALCLOUD ready");

  int received = 0;
  // Blocks until SIGTERM or SIGINT. `received` says which one, but either leads to the same
  // shutdown.
  sigwait(&stop_signals, &received);
  cloud.stop();
  talvane::console_line("LOCALCLOUD stopped");
  return 0;
}
