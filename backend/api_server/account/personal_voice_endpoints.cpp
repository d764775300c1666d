/*
 * Registers the three personal-voice routes. Each checks for a token, builds a HostedCall, and
 * passes it to a shared relay. The relay asks the hosted client and then either returns the hosted
 * refusal or drops cached status and answers with the freshly read voice payload and app state.
 */
#include "backend/api_server/account/personal_voice_endpoints.h"

#include <array>

#include "backend/api_server/http/http_request.h"
#include "backend/api_server/account/user_sync.h"
#include "common/multipart_form.h"

namespace talvane::api {
namespace {

using nlohmann::json;

constexpr char kSignInRequired[] = "Sign in to manage personal voice";
constexpr auto kCreateTimeout = std::chrono::seconds(90);
constexpr auto kChangeTimeout = std::chrono::seconds(30);

// Python's truth of a JSON value: null, false, 0, "" and empty containers are false.
bool truthy(const json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  // Any nonzero number, including 0.5 or -1, is true.
  if (value.is_number()) return value != 0;
  // json::empty() is false for every string, so a string's length is asked directly.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// The upload's parts, none when the body is not a readable multipart form.
std::vector<FormPart> form_parts(const ApiRequest& request) {
  // Without the raw request there is no multipart body to parse.
  if (!request.raw) return {};
  auto boundary = multipart_boundary(request.header("Content-Type"));
  if (!boundary) return {};
  auto parts = parse_multipart(request.raw->body, *boundary);
  return parts ? std::move(*parts) : std::vector<FormPart>{};
}

// The recording: the file part "audio", else "file", else "sample".
const FormPart* recording_part(const std::vector<FormPart>& parts) {
  // Names are tried in priority order rather than upload order, so an "audio" part wins over an
  // earlier "sample" part. Only parts carrying a filename qualify.
  for (const char* name : {"audio", "file", "sample"}) {
    for (const auto& part : parts) {
      if (part.filename && part.name == name) return &part;
    }
  }
  return nullptr;
}

// A refusal keeps the hosted body and status; an "ok": false under a success status becomes 400.
std::optional<ApiResponse> hosted_refusal(const HostedAnswer& answer) {
  const auto& [body, status] = answer;
  const bool refused = body.is_object() && body.contains("ok") && body["ok"] == false;
  // A 200 answer with "ok": false is refused with 400, and a 404 answer keeps 404.
  if (status < 400 && !refused) return std::nullopt;
  return json_response(body, status >= 400 ? status : 400);
}

}  // namespace

ApiResponse custom_voice_state_response(ApiRequest& request, UserStatusService& users,
                                        const AppStateSnapshot& app_state, const json& result,
                                        int status) {
  // Both caches are dropped before the forced re-read, so the answer reflects the change just
  // relayed.
  invalidate_user_status_cache(request);
  users.forget_account_state();
  auto custom_voice = users.custom_voice(&request.context, /*force_refresh=*/true);
  auto state = app_state ? app_state(request) : json(nullptr);
  // "ok" follows the status, and a null result is sent as an empty object.
  return json_response({{"ok", status < 400},
                        {"result", result.is_null() ? json::object() : result},
                        {"customVoice", custom_voice},
                        {"state", state}},
                       status);
}

void register_personal_voice_endpoints(Router& router, const HostedClient& hosted,
                                       UserStatusService& users, AppStateSnapshot app_state) {
  // Relays `call` and answers with the hosted refusal or the new state; anything unexpected is a
  // 500 with its text.
  auto relay = [&hosted, &users, app_state](ApiRequest& request, const outside::HostedCall& call) {
    try {
      auto answer = hosted.proxy_hosted_custom_voice_request(request, call);
      if (auto refusal = hosted_refusal(answer)) return *refusal;
      return custom_voice_state_response(request, users, app_state, answer.first, 200);
    } catch (const std::exception& error) {
      // Any exception, from the relay or from rebuilding the state, becomes a 500 with its
      // message.
      return json_error(error.what(), 500);
    }
  };

  router.add("POST", "/api/custom-voice", [relay](ApiRequest& request) {
    // The local token check refuses early, before the upload is parsed.
    if (!has_request_auth_token(request)) return json_error(kSignInRequired, 401);
    auto parts = form_parts(request);
    const FormPart* recording = recording_part(parts);
    if (!recording) return json_error("Audio file is required", 400);

    outside::HostedCall call;
    call.path = "/api/custom-voice";
    call.timeout = kCreateTimeout;
    // Non-file parts are forwarded as form fields; for a repeated name, only the first value is
    // kept.
    for (const auto& part : parts) {
      if (part.filename) continue;
      bool seen = false;
      for (const auto& [name, value] : call.form_fields) seen = seen || name == part.name;
      if (!seen) call.form_fields.emplace_back(part.name, part.body);
    }
    // The recording is always sent under "audio", whichever name it came in with. An empty
    // filename becomes "custom-voice-sample.webm", and a missing content type becomes
    // application/octet-stream.
    call.files.push_back(net::MultipartPart::file(
        "audio", recording->filename->empty() ? "custom-voice-sample.webm" : *recording->filename,
        recording->body,
        recording->content_type_given ? recording->content_type : "application/octet-stream"));
    return relay(request, call);
  });

  router.add("POST", "/api/custom-voice/enable", [relay](ApiRequest& request) {
    if (!has_request_auth_token(request)) return json_error(kSignInRequired, 401);
    auto enabled = request.body.find("enabled");
    outside::HostedCall call;
    call.path = "/api/custom-voice/enable";
    call.timeout = kChangeTimeout;
    // A missing "enabled" means switching on. Otherwise the value's truthiness decides, so "no" is
    // true and 0 is false.
    call.json_body = json{{"enabled", enabled == request.body.end() || truthy(*enabled)}};
    return relay(request, call);
  });

  router.add("POST", "/api/custom-voice/delete", [relay](ApiRequest& request) {
    if (!has_request_auth_token(request)) return json_error(kSignInRequired, 401);
    outside::HostedCall call;
    call.path = "/api/custom-voice/delete";
    call.timeout = kChangeTimeout;
    return relay(request, call);
  });
}

}  // namespace talvane::api
