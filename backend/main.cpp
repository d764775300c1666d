// talvane-api: the local backend service on 127.0.0.1:8790.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/account/account_module.h"
#include "backend/api_server/settings/app_data.h"
#include "backend/api_server/audio/audio_device_service.h"
#include "backend/api_server/audio/audio_endpoints.h"
#include "backend/api_server/account/external_signin.h"
#include "backend/api_server/session_engine/facade_session_engine.h"
#include "backend/api_server/account/hosted_client.h"
#include "backend/api_server/http/http_service.h"
#include "backend/api_server/http/origins.h"
#include "backend/api_server/account/personal_voice_endpoints.h"
#include "backend/api_server/http/router.h"
#include "backend/api_server/http/service_config.h"
#include "backend/api_server/http/service_endpoints.h"
#include "backend/api_server/session/session_endpoints.h"
#include "backend/api_server/session/session_service.h"
#include "backend/api_server/settings/settings_endpoints.h"
#include "backend/api_server/settings/settings_store.h"
#include "backend/api_server/http/shutdown.h"
#include "backend/api_server/account/user_endpoints.h"
#include "backend/api_server/account/user_status.h"
#include "backend/api_server/account/user_sync.h"
#include "backend/certs/talvane_certs.h"
#include "common/console.h"
#include "common/dotenv.h"
#include "common/perf_trace.h"
#include "common/program_paths.h"
#include "backend/engine/audio/audio_devices.h"
#include "backend/engine/audio/device_list_process.h"
#include "backend/engine/audio/device_listing.h"
#include "backend/engine/audio/portaudio_library.h"
#include "backend/engine/audio/sound_server_devices.h"
#include "backend/engine/core/settings.h"
#include "backend/net/connection_pool.h"
#include "backend/outside/hosted_service_client.h"

namespace {

using namespace talvane;

// A sound system that answers a start of the library within this long is working.
constexpr std::chrono::seconds kDeviceListLimit{10};

// Where an older version left its settings file: the program's own files, then the executable's
// folder (today the same folder, looked at once).
std::vector<std::filesystem::path> legacy_settings_places() {
  std::vector<std::filesystem::path> places{program_dir()};
  if (executable_dir() != places.front()) places.push_back(executable_dir());
  return places;
}

int run() {
  certs::configure_ssl_certificates();
  if (auto dotenv = find_dotenv(std::filesystem::current_path())) {
    load_dotenv(*dotenv, /*override=*/false);
  }
  // Read before the account module loads its own ".env", so only the first one can set it.
  auto hosted_api_url = api::read_hosted_api_url();

  std::unique_ptr<account::AccountModule> account_module;
  if (auto loaded = account::load_account_module()) {
    account_module = std::move(*loaded);
  } else {
    console_line("IMPORT ERROR backend: " + loaded.error());
  }
  // The engine reads its defaults from the environment once; a value that does not parse leaves
  // the service without an engine (a session start then fails).
  std::optional<engine::Settings> engine_defaults;
  if (auto defaults = engine::settings_from_environment()) {
    engine_defaults = std::move(*defaults);
    console_line("Using streaming engine");
  } else {
    console_line("IMPORT ERROR streaming: " + defaults.error());
  }

  // The device list is read in a child process (the sound system's plugins it loads are most of
  // the memory a start of the audio library costs), once as soon as the service listens, so the
  // first app state has it at hand. The library starts here only for a session or a level probe,
  // and then stays. The sound server's devices are presented to every start of the library.
  engine::SoundServerDeviceFile sound_server_devices(engine::default_sound_server_device_file());
  engine::PortAudioLibrary::stay_up_once_started();
  engine::DeviceListing device_listing([] {
    // This very program, even when its file has been replaced since.
    return engine::list_devices_in_child("/proc/self/exe", kDeviceListLimit);
  });

  auto config = api::read_service_config(hosted_api_url);
  if (!config) {
    console_line("ERROR: " + config.error());
    return 1;
  }
  api::OriginPolicy origins(*config);
  auto app_data_dir = api::get_app_data_dir();
  if (!app_data_dir) {
    console_line("ERROR: " + app_data_dir.error());
    return 1;
  }
  api::migrate_legacy_state_file(*app_data_dir, legacy_settings_places());

  // One pool of connections to the hosted service for the whole process: 16 hosts with 16 kept
  // connections each.
  auto hosted_connections = std::make_shared<net::ConnectionPool>(256);
  ApiPerfTrace perf(config->debug, config->performance_debug, *app_data_dir);
  outside::HostedServiceClient hosted_service(config->hosted_api_url, hosted_connections);
  // Live credentials for sessions and the personal-voice relay; one client, one cache.
  api::HostedClient hosted_client(hosted_service, &perf);

  api::SettingsStore settings(*app_data_dir, [&account_module]() -> std::optional<std::string> {
    if (!account_module) return std::nullopt;
    return account_module->current_user_id();
  });
  settings.remove_leftover_temp_files();
  settings.load_signed_out_settings();

  auto session_timings = api::read_session_timings(
      config->max_session_seconds, config->idle_warning_seconds, config->idle_stop_grace_seconds);
  if (!session_timings) {
    console_line("ERROR: " + session_timings.error());
    return 1;
  }
  engine::PortAudioDeviceChoice device_choice;
  auto session_environment = std::make_shared<api::SessionEnvironment>();
  // Without its defaults the engine is not available, and a session start says so.
  session_environment->engine_factory = api::facade_engine_factory();
  session_environment->engine_defaults = engine_defaults;
  session_environment->devices = &device_choice;
  session_environment->trace = &perf;
  session_environment->timings = *session_timings;
  api::AudioDeviceService audio_devices(device_listing);
  api::UserStatusService users(account_module.get());
  api::SessionServiceOptions session_options;
  session_options.settings = &settings;
  session_options.sources.user_status = [&users](api::ApiRequest& request, bool force_refresh) {
    return users.user_status(request.context, force_refresh);
  };
  session_options.sources.user_payload = [&users](api::ApiRequest&, const nlohmann::json& status) {
    return users.user_payload(status);
  };
  session_options.sources.custom_voice_payload = [&users](api::ApiRequest& request,
                                                          const nlohmann::json&) {
    return users.custom_voice(&request.context, /*force_refresh=*/false);
  };
  session_options.sources.audio_devices = [&audio_devices](api::ApiRequest& request,
                                                           bool force_refresh) {
    return audio_devices.payload(request.context, force_refresh);
  };
  session_options.sources.extract_custom_voice_id = api::extract_custom_voice_id;
  session_options.fetch_live_credentials = [&hosted_client](const std::string& token) {
    return hosted_client.fetch_hosted_live_credentials_result(token, /*force_refresh=*/true);
  };
  session_options.invalidate_live_credentials = [&hosted_client] {
    hosted_client.invalidate_live_credentials_cache();
  };
  session_options.forget_account_state = [&users] { users.forget_account_state(); };
  session_options.environment = session_environment;
  session_options.trace = &perf;
  api::SessionService sessions(std::move(session_options));
  auto stop_active_session = [&sessions](const std::string& reason) {
    sessions.stop_active_session_for_shutdown(reason);
  };

  api::Router router;
  api::register_service_endpoints(router);
  api::register_settings_endpoints(router, settings,
                                   [&sessions](const nlohmann::json& body, const auto& stored) {
                                     sessions.apply_live_translation_settings(body, stored);
                                   });
  api::register_session_endpoints(router, sessions);
  api::register_audio_endpoints(router, audio_devices, settings);
  api::register_user_endpoints(router, users);
  api::register_account_endpoints(router, users);
  api::register_personal_voice_endpoints(
      router, hosted_client, users,
      [&sessions](api::ApiRequest& request) { return sessions.get_app_state_payload(request); });
  api::PendingExternalSignin pending_external_signin;
  api::register_external_signin_endpoints(router, pending_external_signin);

  api::BackendUserSync user_sync(
      account_module.get(),
      std::chrono::milliseconds(static_cast<long long>(config->auth_user_cache_ttl_sec * 1000)));
  api::HttpService service(origins, router, config->api_host,
                           [&user_sync](api::ApiRequest& request) {
                             user_sync.sync_backend_user_from_request(request);
                           });
  auto port = service.bind(config->api_host, config->api_port);
  if (!port) {
    console_line("ERROR: Talvane API server " + port.error());
    return 1;
  }

  // Only now, so it takes no processor from the start-up; and from here on nothing changes the
  // environment the child reads.
  auto startup_scan = std::async(std::launch::async,
                                 [&device_listing] { (void)device_listing.read(/*fresh=*/false); });
  api::start_shutdown_thread(stop_active_session, [&service] { service.stop(); });
  console_line("Talvane API server running on http://" + config->api_host + ":" +
               std::to_string(*port));
  bool served = service.serve();
  api::mark_serving_ended();
  stop_active_session("shutdown");
  return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == talvane::engine::kListAudioDevicesFlag) {
    return talvane::engine::print_portaudio_devices();
  }
  // Before any thread exists, so only the shutdown thread receives SIGTERM and SIGINT.
  talvane::api::block_shutdown_signals();
  return run();
}
