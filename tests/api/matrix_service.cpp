/*
 * Runs a local cloud and a talvane-api process on ALSA test devices, and drives them for tests
 * that inject faults and then check the service. The first constructor prepares the cloud (fast
 * password hashing, one user, a sign-in, a personal voice) and only then starts the API; the
 * second shares another instance's cloud and token and starts a further API on its own devices. If
 * sign-in or voice creation fails, token_ is left empty and no API is started. call,
 * open_transcriptions, audio_seconds_sent and printed read the running state, expect_recovers
 * checks that a stopped session leaves the service usable, and check_and_stop ends the process.
 */
#include "tests/api/matrix_service.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/wait_until.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char kEmail[] = "matrix@example.com";
const char kPassword[] = "correct-horse-9";

// The user's access token from a password sign-in at the local cloud's account service.
std::string sign_in(const LocalCloudProcess& cloud) {
  // The cloud's anonymous key goes in the apikey header, which the token endpoint needs alongside
  // the password.
  const std::string anon_key = cloud.control("GET", "/accounts/options")["anon_key"];
  httplib::Client client("127.0.0.1", cloud.port());
  auto result = client.Post(
      "/supabase/auth/v1/token?grant_type=password", httplib::Headers{{"apikey", anon_key}},
      json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json");
  // An empty token marks failure; the constructor checks for exactly this.
  if (!result || result->status != 200) return {};
  return json::parse(result->body).value("access_token", "");
}

// Gives the user a personal voice at the hosted service, as the interface's upload does.
bool create_voice(const LocalCloudProcess& cloud, const std::string& token) {
  httplib::Client client("127.0.0.1", cloud.port());
  httplib::MultipartFormDataItems items = {
      {"audio", std::string(4000, '\x01'), "sample.wav", "audio/wav"}};
  auto result = client.Post("/hosted/api/custom-voice",
                            httplib::Headers{{"Authorization", "Bearer " + token}}, items);
  return result && result->status == 200;
}

}  // namespace

std::vector<AlsaTestDevice> MatrixService::listen_devices() {
  return {{kMic, AlsaTestDevice::Direction::capture, {48000}, 1, {}},
          {kSpeakers, AlsaTestDevice::Direction::playback, {48000}, 2, {}}};
}

MatrixService::MatrixService(std::vector<AlsaTestDevice> devices,
                             std::map<std::string, std::string> extra_env)
    : cloud_(std::make_shared<LocalCloudProcess>(TALVANE_LOCALCLOUD_BIN)) {
  // Fast hashing is switched on before the user is created, so that user's password is stored with
  // it.
  cloud_->control("POST", "/accounts/options", {{"fast_password_hashing", true}});
  cloud_->create_user(kEmail, kPassword);
  token_ = sign_in(*cloud_);
  // On failure token_ is cleared and api_ stays null, which check_and_stop treats as nothing to
  // stop.
  if (token_.empty() || !create_voice(*cloud_, token_)) {
    token_.clear();
    return;
  }
  start_api(std::move(devices), std::move(extra_env));
}

MatrixService::MatrixService(const MatrixService& other, std::vector<AlsaTestDevice> devices,
                             std::map<std::string, std::string> extra_env)
    : cloud_(other.cloud_), token_(other.token_) {
  start_api(std::move(devices), std::move(extra_env));
}

void MatrixService::start_api(std::vector<AlsaTestDevice> devices,
                              std::map<std::string, std::string> extra_env) {
  alsa_ = std::make_unique<AlsaTestConfig>(devices);
  auto env = cloud_->api_env();
  env["HOME"] = (temp_.path() / "home").string();
  env["TALVANE_APP_DATA_DIR"] = (temp_.path() / "data").string();
  env["TALVANE_PERF_LOG"] = (temp_.path() / "trace.log").string();
  // Port 0 leaves the choice of port to the service; wait_for_port then reports the one it bound.
  env["API_PORT"] = "0";
  env["ALSA_CONFIG_PATH"] = alsa_->config_file().string();
  env["AUDIO_INPUT_DEVICE"] = kMic;
  env["AUDIO_OUTPUT_DEVICE"] = kSpeakers;
  // Every request has its token verified at the account service, as the first one after the
  // cache runs out does.
  env["AUTH_USER_CACHE_TTL_SEC"] = "0";
  // Extra entries are applied last, so they override any of the settings above.
  for (auto& [name, value] : extra_env) env[name] = value;
  std::filesystem::create_directories(temp_.path() / "home");
  std::filesystem::create_directories(temp_.path() / "work");
  api_ =
      std::make_unique<ServiceProcess>(ProcessOptions{TALVANE_API_BIN, temp_.path() / "work", env});
  auto port = api_->wait_for_port();
  if (!port) return;
  port_ = *port;
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_connection_timeout(5);
  client_->set_read_timeout(20);
}

std::pair<int, json> MatrixService::call(const std::string& method, const std::string& path) {
  httplib::Headers headers{{"Authorization", "Bearer " + token_}};
  // Any method other than POST is sent as GET.
  auto result = method == "POST" ? client_->Post(path, headers, "", "application/json")
                                 : client_->Get(path, headers);
  if (!result) return {0, nullptr};
  // Parsing without exceptions turns a body that is not JSON into a discarded value instead of
  // throwing out of the test.
  return {result->status, json::parse(result->body, nullptr, false)};
}

int MatrixService::open_transcriptions() {
  int open = 0;
  for (const auto& connection : cloud_->control("GET", "/transcription/connections")) {
    if (connection.value("ended", "closed").empty()) ++open;  // how it ended, once it has
  }
  return open;
}

double MatrixService::audio_seconds_sent() {
  auto connections = cloud_->control("GET", "/transcription/connections");
  if (connections.empty()) return 0;
  // Only the newest stream is read, so after a restart this is the audio of the latest session; a
  // stream without the field counts as 0.
  return connections.back().value("audio_seconds", 0.0);
}

bool MatrixService::printed(const std::string& text) {
  auto lines = api_->lines();
  // Only lines from first_line_ on are searched, and each is matched by prefix.
  for (std::size_t i = first_line_; i < lines.size(); ++i) {
    if (lines[i].starts_with(text)) return true;
  }
  return false;
}

void MatrixService::expect_recovers() {
  EXPECT_EQ(call("GET", "/api/health").first, 200) << "the service stopped answering";

  // The runner gives the engine 2.5 s to shut down before it stops the parts itself and says
  // so; a stop that takes longer than that has hung somewhere.
  const auto begun = std::chrono::steady_clock::now();
  auto [stop_code, stopped] = call("POST", "/api/session/stop");
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(stop_code, 200) << stopped.dump();
  EXPECT_LT(took, 5s) << "the stop took "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  EXPECT_FALSE(printed("SESSION STOP ERROR")) << "the engine did not shut down when asked";
  // The whole status object must match, so a leftover warning or error from the faulted session
  // fails here.
  EXPECT_EQ(status(), (json{{"running", false},
                            {"ready", false},
                            {"mode", nullptr},
                            {"error", nullptr},
                            {"warning", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return open_transcriptions() == 0; }))
      << "the transcription stream stayed open";

  // A clean session on the same devices.
  cloud_->control("DELETE", "/faults");
  auto [start_code, started] = call("POST", "/api/session/test/start");
  EXPECT_EQ(start_code, 200) << started.dump();
  json log;
  EXPECT_TRUE(wait_until([&] {
    log = call("GET", "/api/session/live-state").second["translationLog"];
    return log.size() >= 2;
  })) << "the next session did not translate: "
      << status().dump();
  EXPECT_EQ(call("POST", "/api/session/stop").first, 200);
  // Any fault the process recorded is reported even when every expectation above passed.
  if (auto fault = api_->fault()) ADD_FAILURE() << *fault;
}

void MatrixService::check_and_stop() {
  if (!api_) return;
  api_->send_signal(SIGTERM);
  // Exit status 0 within 20 s means SIGTERM led to an orderly shutdown.
  auto exit_status = api_->wait_for_exit(20s);
  EXPECT_TRUE(exit_status) << "talvane-api did not stop on SIGTERM";
  if (exit_status) {
    EXPECT_EQ(*exit_status, 0) << "talvane-api exit status";
  }
  if (auto fault = api_->fault()) ADD_FAILURE() << *fault;
  // Resetting api_ makes a second call return early.
  api_.reset();
}

}  // namespace talvane::testing
