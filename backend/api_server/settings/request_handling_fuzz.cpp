// Drives a settings change through the whole of the service's request handling: the body as it
// comes off the wire, the endpoint's normalisation, the settings file's text, and a reload of
// that file. Whatever the body, the answer is the saved record and the file reads back as it.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/api_server/http/http_service.h"
#include "backend/api_server/settings/settings_endpoints.h"
#include "backend/api_server/settings/settings_store.h"
#include "common/bounded_json.h"

namespace {

using namespace talvane::api;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "request handling fuzz: %s\n", what);
  std::abort();
}

struct Service {
  Service()
      : dir(std::filesystem::temp_directory_path() /
            ("talvane-request-fuzz-" + std::to_string(::getpid()))),
        store((std::filesystem::create_directories(dir), dir), [] { return std::nullopt; }),
        origins(ServiceConfig{}),
        http(origins, router, "127.0.0.1", {}) {
    register_settings_endpoints(router, store, {});
  }
  ~Service() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::filesystem::path dir;
  SettingsStore store;
  Router router;
  OriginPolicy origins;
  HttpService http;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service service;
  HttpRequest request;
  request.method = "PATCH";
  request.path = "/api/settings";
  request.set_header("Host", "127.0.0.1:8790");
  request.body.assign(reinterpret_cast<const char*>(data), size);

  auto response = service.http.handle(request);
  if (response.status != 200) fail("a settings change was refused");
  auto answer = talvane::parse_json_bounded(response.body);
  if (!answer.is_object()) fail("the answer is not a JSON object");

  auto saved = service.store.current();
  if (answer != settings_to_json(saved)) fail("the answer is not the saved record");
  auto reloaded = service.store.load_settings_state(service.store.get_current_settings_file());
  if (!(reloaded == saved)) fail("the settings file does not read back as the saved record");
  auto again = saved;
  if (!(normalize_translation_settings(again) == saved)) fail("the saved record is not normal");
  return 0;
}
