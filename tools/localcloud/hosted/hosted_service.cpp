/*
 * Answers the emulated hosted API. handle() takes a snapshot of the options. route() matches the
 * public update paths by segment and every other path exactly, checks the bearer token with the
 * account service, then dispatches to a handler. Voice and account handlers work on profile rows
 * and recordings through the account service's profile store. Update replies are signed with the
 * service's minisign key. Options and the signing key sit behind the mutex and are copied out for
 * each use.
 */
#include "tools/localcloud/hosted/hosted_service.h"

#include <sstream>
#include <vector>

#include "common/text.h"
#include "tools/localcloud/accounts/account_store.h"
#include "tools/localcloud/crypto/encoding.h"
#include "tools/localcloud/http/form_data.h"
#include "tools/localcloud/http/json_body.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/http/request_fields.h"
#include "tools/localcloud/http/url_encoding.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;

constexpr std::size_t kMinimumPassword = 8;

HttpReply failure(int status, const std::string& message) {
  return json_reply({{"ok", false}, {"error", message}}, status);
}

std::int64_t unix_now(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
}

// Empty pieces are dropped, so "/api//desktop/" and "/api/desktop" both give the two segments api
// and desktop.
std::vector<std::string> path_segments(const std::string& path) {
  std::vector<std::string> out;
  std::stringstream in(path);
  std::string segment;
  while (std::getline(in, segment, '/'))
    if (!segment.empty()) out.push_back(segment);
  return out;
}

// Blank optional members are left out, as a publisher would.
json policy_json(const UpdatePolicy& policy) {
  json rules = {{"severity", policy.severity}, {"required", policy.required}};
  if (!policy.title.empty()) rules["title"] = policy.title;
  if (!policy.message.empty()) rules["message"] = policy.message;
  if (!policy.min_supported_version.empty())
    rules["min_supported_version"] = policy.min_supported_version;
  // Severity, the required flag and the texts sit inside "policy"; version, notes and publication
  // date sit at the top level.
  json out = {{"version", policy.version}, {"policy", rules}};
  if (!policy.notes.empty()) out["notes"] = policy.notes;
  if (!policy.pub_date.empty()) out["pub_date"] = policy.pub_date;
  return out;
}

// Nulling the voice id is what makes a later enable request fail, since enable_voice only counts a
// string id as a voice.
json cleared_voice_columns() {
  return {{"elevenlabs_voice_id", nullptr},
          {"custom_voice_enabled", false},
          {"custom_voice_status", "none"},
          {"custom_voice_language", nullptr},
          {"custom_voice_created_at", nullptr}};
}

}  // namespace

HostedService::HostedService(AccountService& accounts, CredentialRegistry& credentials,
                             HostedOptions options)
    : accounts_(accounts),
      credentials_(credentials),
      initial_options_(std::move(options)),
      options_(initial_options_),
      signing_key_(generate_minisign_keypair()) {}

HttpReply HostedService::handle(const HttpCall& call) {
  // Taken once, so a set_options call on another thread cannot change the options halfway through
  // one request.
  const HostedOptions current = options();
  HttpReply reply;
  try {
    reply = route(call, current);
  } catch (const std::exception& e) {
    reply = failure(500, std::string("Unexpected failure: ") + e.what());
  }
  return reply;
}

HttpReply HostedService::route(const HttpCall& call, const HostedOptions& options) {
  const auto segments = path_segments(call.path);
  const bool get = call.method == "GET";
  // The update addresses are public: the updater asks before anyone signs in.
  if (get && segments.size() == 6 && segments[0] == "api" && segments[1] == "desktop" &&
      segments[2] == "update-policy") {
    // Segments 3 and 4 (target and arch) are ignored here; only the client's version in segment 5
    // matters.
    const auto& policy = options.update_policy;
    // A client on exactly the policy's version gets 204, as does every client when no policy is
    // set. The version is percent-decoded first, so "0.3%2E0" matches "0.3.0". Any other version,
    // newer ones included, receives the policy.
    if (!policy || percent_decode(segments[5]) == policy->version) return empty_reply(204);
    return json_reply(policy_json(*policy));
  }
  if (get && segments.size() == 6 && segments[0] == "api" && segments[1] == "desktop" &&
      segments[2] == "update")
    return update_description(segments[3], segments[4], percent_decode(segments[5]), options);
  // The download is served only for the configured package and only under its exact decoded file
  // name; anything else is 404.
  if (get && segments.size() == 4 && segments[0] == "api" && segments[1] == "desktop" &&
      segments[2] == "package") {
    const auto& package = options.update_package;
    if (!package || percent_decode(segments[3]) != package->file_name)
      return failure(404, "Not found");
    HttpReply reply;
    reply.content_type = "application/octet-stream";
    reply.body = package->bytes;
    return reply;
  }

  // The signed-in routes compare the raw path exactly, so unlike the update routes a trailing or
  // doubled slash gives 404.
  const std::string& path = call.path;
  const bool post = call.method == "POST";
  const bool known =
      post && (path == "/api/ai/live-credentials" || path == "/api/custom-voice" ||
               path == "/api/custom-voice/enable" || path == "/api/custom-voice/delete" ||
               path == "/api/account/change-password" || path == "/api/account/delete");
  // Unknown routes and wrong methods are refused before the token is looked at, so they answer 404
  // even without a sign-in.
  if (!known) return failure(404, "Not found");
  const std::string token = bearer_token(call);
  if (token.empty())
    return failure(401, path == "/api/ai/live-credentials" ? "Sign in to start translation"
                                                           : "Sign in to continue");
  auto user = accounts_.user_for_access_token(token);
  if (!user) return failure(401, "Session expired. Sign in again");

  if (path == "/api/ai/live-credentials") return live_credentials(*user, options);
  if (path == "/api/custom-voice") return create_voice(call, *user, options);
  if (path == "/api/custom-voice/enable") return enable_voice(call, *user);
  if (path == "/api/custom-voice/delete") return delete_voice(*user);
  if (path == "/api/account/change-password") return change_password(call, *user);
  return delete_account(*user);
}

// Each call issues a fresh set of credentials; the user only gates access and is not recorded with
// them.
HttpReply HostedService::live_credentials(const SignedInUser&, const HostedOptions& options) {
  const auto lifetime = options.credential_lifetime;
  json credentials = {
      {"openaiApiKey", credentials_.issue(Provider::OpenAI, lifetime)},
      {"cartesiaApiKey", credentials_.issue(Provider::Cartesia, lifetime)},
  };
  // "none" leaves the transcription member out, "api_key" issues a key, and any other value issues
  // an access token.
  if (options.deepgram_credential != "none") {
    const auto kind = options.deepgram_credential == "api_key" ? CredentialKind::ApiKey
                                                               : CredentialKind::AccessToken;
    credentials["deepgramAccessToken"] = credentials_.issue(Provider::Deepgram, lifetime, kind);
  }
  // expiresAt is the wall-clock second of issue plus the lifetime: issued at 1000 with 900 s, it
  // is 1900.
  return json_reply({{"ok", true},
                     {"credentials", credentials},
                     {"expiresIn", lifetime.count()},
                     {"expiresAt", unix_now(accounts_.clock()) + lifetime.count()}});
}

HttpReply HostedService::create_voice(const HttpCall& call, const SignedInUser& user,
                                      const HostedOptions& options) {
  auto boundary = form_data_boundary(call.header("Content-Type"));
  if (!boundary) return failure(400, "Expected a multipart/form-data upload");
  auto fields = read_form_data(call.body, *boundary);
  if (!fields) return failure(400, "Malformed multipart body: " + fields.error());
  const FormField* audio = nullptr;
  // The recording may arrive under any of three part names; the first one present, in this order,
  // wins.
  for (const char* name : {"audio", "file", "sample"})
    if (!audio) audio = find_field(*fields, name);
  if (!audio) return failure(400, "Audio file is required");
  if (audio->value.empty()) return failure(400, "Audio file is empty");
  // Strictly greater: a recording of exactly max_sample_bytes is accepted, and one byte more gets
  // 413.
  if (audio->value.size() > options.max_sample_bytes)
    return failure(413, "Audio file is too large");
  std::optional<std::string> language;
  // A blank or whitespace-only language counts as none and is stored as JSON null.
  if (const auto* field = find_field(*fields, "language"); field && !trim(field->value).empty())
    language = trim(field->value);

  const std::string voice_id = new_uuid();
  const std::string now = now_text();
  // Earlier recordings of this user are removed before the new one is stored, so a re-upload
  // replaces rather than adds.
  accounts_.profiles().delete_samples_of(user.id);
  accounts_.profiles().put_sample(VoiceSample{voice_id, user.id,
                                              audio->filename.value_or("custom-voice-sample.webm"),
                                              audio->content_type, language, audio->value, now});
  json columns = {{"id", user.id},
                  {"email", user.email},
                  {"elevenlabs_voice_id", voice_id},
                  {"custom_voice_enabled", true},
                  {"custom_voice_status", options.new_voice_status},
                  {"custom_voice_language", language ? json(*language) : json()},
                  {"custom_voice_created_at", now}};
  accounts_.profiles().upsert({columns}, UpsertMode::MergeDuplicates, now);
  return json_reply({{"ok", true},
                     {"voiceId", voice_id},
                     {"status", options.new_voice_status},
                     {"customVoice", accounts_.account_state(user.id).value_or(json())}});
}

HttpReply HostedService::enable_voice(const HttpCall& call, const SignedInUser& user) {
  auto body = parse_json_body(call.body);
  if (!body || !body->is_object()) return failure(400, "Invalid JSON body");
  auto enabled = body->find("enabled");
  // A missing "enabled" means true; a present one must be a JSON boolean, so "no" or 1 gets a 400.
  if (enabled != body->end() && !enabled->is_boolean())
    return failure(400, "\"enabled\" must be true or false");
  const bool on = enabled == body->end() || enabled->get<bool>();
  auto rows = accounts_.profiles().select({{"id", user.id}});
  // Only the first matching row is checked, and the voice counts only while its id column holds a
  // string.
  const bool has_voice = !rows.empty() && rows.front()["elevenlabs_voice_id"].is_string();
  // Disabling is allowed without a voice; only turning it on needs one.
  if (on && !has_voice) return failure(400, "No personal voice to enable");
  // With no profile row nothing is written, yet the reply still reports success.
  if (!rows.empty())
    accounts_.profiles().update({{"id", user.id}}, {{"custom_voice_enabled", on}}, now_text());
  return json_reply({{"ok", true}, {"enabled", on}});
}

HttpReply HostedService::delete_voice(const SignedInUser& user) {
  // The profile row stays with its voice columns reset, so the account state shows status none
  // afterwards.
  accounts_.profiles().update({{"id", user.id}}, cleared_voice_columns(), now_text());
  accounts_.profiles().delete_samples_of(user.id);
  return json_reply({{"ok", true}, {"deleted", true}});
}

HttpReply HostedService::change_password(const HttpCall& call, const SignedInUser& user) {
  auto body = parse_json_body(call.body);
  if (!body || !body->is_object()) return failure(400, "Invalid JSON body");
  // Both camelCase and snake_case names are accepted, and "password" stands in for the new one.
  std::string current = text_member(*body, "currentPassword");
  if (current.empty()) current = text_member(*body, "current_password");
  std::string next = text_member(*body, "newPassword");
  if (next.empty()) next = text_member(*body, "password");
  if (current.empty()) return failure(400, "Current password is required");
  if (next.empty()) return failure(400, "New password is required");
  if (next.size() < kMinimumPassword) return failure(400, "Password must be at least 8 characters");
  // Accounts of other sign-in providers have no password to check, so they are refused even when
  // every field is right.
  if (user.provider != "email")
    return failure(400, "This account signs in with " + user.provider + "; it has no password");
  if (!accounts_.check_password(user.id, current))
    return failure(400, "Current password is incorrect");
  auto changed = accounts_.set_password(user.id, next);
  if (!changed) return failure(400, changed.error());
  return json_reply({{"ok", true}});
}

HttpReply HostedService::delete_account(const SignedInUser& user) {
  // Recordings and the profile row go first, then the user; a user the store cannot find gives
  // 404.
  accounts_.profiles().delete_samples_of(user.id);
  accounts_.profiles().remove({{"id", user.id}});
  if (!accounts_.delete_user(user.id)) return failure(404, "Account not found");
  return json_reply(
      {{"ok", true}, {"accountDeleted", true}, {"message", "Your account was deleted."}});
}

HttpReply HostedService::update_description(const std::string& target, const std::string& arch,
                                            const std::string& current,
                                            const HostedOptions& options) {
  const auto& package = options.update_package;
  // A client already on the package's version gets 204; the target and arch segments matter only
  // for the per-platform key.
  if (!package || current == package->version) return empty_reply(204);
  // An explicit package url wins; otherwise the address is built from the public base url with the
  // file name percent-encoded.
  const std::string url =
      !package->url.empty()
          ? package->url
          : options.public_base_url + "/api/desktop/package/" + percent_encode(package->file_name);
  // The trusted comment is a tab-separated timestamp and file name; the minisign global signature
  // ties it to the signature over the package bytes.
  const std::string trusted =
      "timestamp:" + std::to_string(unix_now(accounts_.clock())) + "\tfile:" + package->file_name;
  // The whole minisign signature file text is Base64-encoded into a single JSON string.
  const std::string signature = base64_encode(
      minisign_sign(signing_key(), package->bytes, trusted, "signature from tauri secret key"));
  json description = {{"version", package->version}};
  if (!package->notes.empty()) description["notes"] = package->notes;
  if (!package->pub_date.empty()) description["pub_date"] = package->pub_date;
  // Per-platform replies nest url and signature under "{target}-{arch}", e.g. "darwin-aarch64";
  // otherwise both sit at the top level.
  if (package->per_platform) {
    description["platforms"] = {{target + "-" + arch, {{"url", url}, {"signature", signature}}}};
  } else {
    description["url"] = url;
    description["signature"] = signature;
  }
  return json_reply(description);
}

std::string HostedService::now_text() const {
  return iso8601_utc(unix_now(accounts_.clock()), "+00:00");
}

void HostedService::reset() {
  set_options(initial_options_);
}

void HostedService::set_options(HostedOptions options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

HostedOptions HostedService::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void HostedService::set_signing_key(MinisignKeyPair keys) {
  std::lock_guard lock(mutex_);
  signing_key_ = std::move(keys);
}

MinisignKeyPair HostedService::signing_key() const {
  std::lock_guard lock(mutex_);
  return signing_key_;
}

std::string HostedService::updater_public_key() const {
  return talvane::localcloud::updater_public_key(signing_key());
}

std::optional<VoiceSample> HostedService::voice_sample(const std::string& voice_id) {
  return accounts_.profiles().sample(voice_id);
}

bool HostedService::forget_voice(const std::string& voice_id) {
  return accounts_.profiles().delete_sample(voice_id);
}

bool HostedService::set_voice_status(const std::string& voice_id, const std::string& status) {
  // update returns the rows it changed; none means no profile holds that voice id.
  return !accounts_.profiles()
              .update({{"elevenlabs_voice_id", voice_id}}, {{"custom_voice_status", status}},
                      now_text())
              .empty();
}

}  // namespace talvane::localcloud
