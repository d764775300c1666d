/*
 * Converts JSON patches into AccountOptions and HostedOptions, turns those options back into JSON,
 * and also builds signing keys and user lists. Each apply function copies the current options into
 * `next` and reads every named member through the overloaded `take` helpers, which `all_of` chains
 * in order until one fails. It then checks the rules that span members, and only after that
 * assigns `next` back. A patch that fails anywhere therefore leaves the caller's options exactly
 * as they were. Update policies and packages are replaced whole or cleared by null, never merged
 * field by field.
 */
#include "tools/localcloud/control/control_options.h"

#include <fstream>
#include <sstream>

#include "tools/localcloud/crypto/encoding.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;

// Builds the shared error text, e.g. wrong("auto_confirm", "true or false") yields "auto_confirm"
// must be true or false, with the name in quotes.
Error wrong(const char* name, const char* kind) {
  return Error{"\"" + std::string(name) + "\" must be " + kind};
}

// Every take overload returns ok and leaves `field` untouched when the member is absent, which is
// how a patch changes only what it names. A present member of the wrong JSON type fails before
// anything is written.
Status take(const json& patch, const char* name, std::string& field) {
  auto it = patch.find(name);
  if (it == patch.end()) return ok_status();
  if (!it->is_string()) return wrong(name, "a string");
  field = it->get<std::string>();
  return ok_status();
}

Status take(const json& patch, const char* name, bool& field) {
  auto it = patch.find(name);
  if (it == patch.end()) return ok_status();
  if (!it->is_boolean()) return wrong(name, "true or false");
  field = it->get<bool>();
  return ok_status();
}

Status take(const json& patch, const char* name, std::size_t& field) {
  auto it = patch.find(name);
  if (it == patch.end()) return ok_status();
  // Floats and negatives are refused; the sign is checked through int64 before converting to
  // size_t, so -5 fails and 60 stores 60.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) return wrong(name, "a whole number");
  field = it->get<std::size_t>();
  return ok_status();
}

Status take(const json& patch, const char* name, std::chrono::seconds& field) {
  // Seeding the temporary with the current count means an absent member writes the same value
  // back. Durations thus follow the same whole-number rule as sizes, e.g. "access_token_lifetime":
  // 60 becomes 60 seconds.
  std::size_t seconds = static_cast<std::size_t>(field.count());
  auto taken = take(patch, name, seconds);
  if (taken) field = std::chrono::seconds(static_cast<std::int64_t>(seconds));
  return taken;
}

// Runs each step until one fails.
template <typename... Steps>
Status all_of(Steps... steps) {
  // Each step runs only while `result` is still ok, and the comma fold runs them left to right.
  // The error reported is therefore the first failing member in the listed order, and later steps
  // are never called.
  Status result = ok_status();
  ((result = result ? steps() : result), ...);
  return result;
}

// Null clears the policy. An object builds a fresh UpdatePolicy from its defaults rather than
// merging into the existing one, so members it omits are reset.
Status read_policy(const json& value, std::optional<UpdatePolicy>& out) {
  if (value.is_null()) {
    out.reset();
    return ok_status();
  }
  if (!value.is_object()) return wrong("update_policy", "an object or null");
  UpdatePolicy policy;
  auto taken =
      all_of([&] { return take(value, "version", policy.version); },
             [&] { return take(value, "notes", policy.notes); },
             [&] { return take(value, "pub_date", policy.pub_date); },
             [&] { return take(value, "severity", policy.severity); },
             [&] { return take(value, "required", policy.required); },
             [&] { return take(value, "title", policy.title); },
             [&] { return take(value, "message", policy.message); },
             [&] { return take(value, "min_supported_version", policy.min_supported_version); });
  if (!taken) return taken;
  // The version check comes after all members are read, so a type error in any member is reported
  // ahead of a missing version.
  if (policy.version.empty()) return Error{"\"update_policy\" needs a \"version\""};
  out = policy;
  return ok_status();
}

// Same null-or-object rule as read_policy; the bytes members are read into locals because they
// feed only `package.bytes`.
Status read_package(const json& value, std::optional<UpdatePackage>& out) {
  if (value.is_null()) {
    out.reset();
    return ok_status();
  }
  if (!value.is_object()) return wrong("update_package", "an object or null");
  UpdatePackage package;
  std::string base64, text, path;
  auto taken =
      all_of([&] { return take(value, "version", package.version); },
             [&] { return take(value, "notes", package.notes); },
             [&] { return take(value, "pub_date", package.pub_date); },
             [&] { return take(value, "file_name", package.file_name); },
             [&] { return take(value, "url", package.url); },
             [&] { return take(value, "per_platform", package.per_platform); },
             [&] { return take(value, "bytes_base64", base64); },
             [&] { return take(value, "text", text); }, [&] { return take(value, "path", path); });
  if (!taken) return taken;
  if (package.version.empty()) return Error{"\"update_package\" needs a \"version\""};
  // Source precedence: a non-empty bytes_base64 wins over path, and path wins over text. With none
  // of them the package bytes are the text, possibly empty. An empty bytes_base64 counts as
  // absent.
  if (!base64.empty()) {
    auto bytes = base64_decode(base64);
    if (!bytes) return wrong("bytes_base64", "Base64");
    package.bytes = std::move(*bytes);
  } else if (!path.empty()) {
    // The file is read once, here. Later changes to or removal of the file do not affect the
    // stored package.
    std::ifstream file(path, std::ios::binary);
    if (!file) return Error{"cannot read the package file " + path};
    std::ostringstream bytes;
    bytes << file.rdbuf();
    package.bytes = bytes.str();
  } else {
    package.bytes = text;
  }
  out = std::move(package);
  return ok_status();
}

}  // namespace

Status apply_account_options(AccountOptions& options, const json& patch) {
  if (!patch.is_object()) return Error{"the options must be a JSON object"};
  // Work happens on a copy so that a failure at any member, or in the key rule below, leaves
  // `options` unchanged.
  AccountOptions next = options;
  auto taken =
      all_of([&] { return take(patch, "jwt_secret", next.jwt_secret); },
             [&] { return take(patch, "anon_key", next.anon_key); },
             [&] { return take(patch, "service_role_key", next.service_role_key); },
             [&] { return take(patch, "issuer", next.issuer); },
             [&] { return take(patch, "site_url", next.site_url); },
             [&] { return take(patch, "auto_confirm", next.auto_confirm); },
             [&] { return take(patch, "access_token_lifetime", next.access_token_lifetime); },
             [&] { return take(patch, "refresh_reuse_interval", next.refresh_reuse_interval); },
             [&] { return take(patch, "flow_state_lifetime", next.flow_state_lifetime); },
             [&] { return take(patch, "minimum_password_length", next.minimum_password_length); },
             [&] { return take(patch, "email_rate_limited", next.email_rate_limited); },
             [&] { return take(patch, "account_state_function", next.account_state_function); },
             [&] { return take(patch, "rpc_argument_name", next.rpc_argument_name); },
             [&] { return take(patch, "rpc_returns_list", next.rpc_returns_list); },
             [&] { return take(patch, "oauth_provider", next.oauth_provider); },
             [&] { return take(patch, "oauth_email", next.oauth_email); },
             [&] { return take(patch, "fast_password_hashing", next.fast_password_hashing); });
  if (!taken) return taken;
  // A changed secret re-derives the keys unless the patch names them.
  if (patch.contains("jwt_secret")) {
    // This runs only after every member parsed. A patch naming jwt_secret clears the keys even if
    // the secret's value is unchanged, and a patch naming anon_key keeps the anon key it set.
    if (!patch.contains("anon_key")) next.anon_key.clear();
    if (!patch.contains("service_role_key")) next.service_role_key.clear();
  }
  options = std::move(next);
  return ok_status();
}

// Durations are written as whole seconds and every name matches what apply_account_options takes,
// so this output can be applied back as a patch.
json account_options_json(const AccountOptions& o) {
  return {{"jwt_secret", o.jwt_secret},
          {"anon_key", o.anon_key},
          {"service_role_key", o.service_role_key},
          {"issuer", o.issuer},
          {"site_url", o.site_url},
          {"auto_confirm", o.auto_confirm},
          {"access_token_lifetime", o.access_token_lifetime.count()},
          {"refresh_reuse_interval", o.refresh_reuse_interval.count()},
          {"flow_state_lifetime", o.flow_state_lifetime.count()},
          {"minimum_password_length", o.minimum_password_length},
          {"email_rate_limited", o.email_rate_limited},
          {"account_state_function", o.account_state_function},
          {"rpc_argument_name", o.rpc_argument_name},
          {"rpc_returns_list", o.rpc_returns_list},
          {"oauth_provider", o.oauth_provider},
          {"oauth_email", o.oauth_email},
          {"fast_password_hashing", o.fast_password_hashing}};
}

Status apply_hosted_options(HostedOptions& options, const json& patch) {
  if (!patch.is_object()) return Error{"the options must be a JSON object"};
  HostedOptions next = options;
  auto taken = all_of([&] { return take(patch, "credential_lifetime", next.credential_lifetime); },
                      [&] { return take(patch, "max_sample_bytes", next.max_sample_bytes); },
                      [&] { return take(patch, "new_voice_status", next.new_voice_status); },
                      [&] { return take(patch, "deepgram_credential", next.deepgram_credential); },
                      [&] { return take(patch, "public_base_url", next.public_base_url); },
                      [&] {
                        // The member is looked up only when present; an explicit null reaches
                        // read_policy and clears the policy.
                        return patch.contains("update_policy")
                                   ? read_policy(patch["update_policy"], next.update_policy)
                                   : ok_status();
                      },
                      [&] {
                        return patch.contains("update_package")
                                   ? read_package(patch["update_package"], next.update_package)
                                   : ok_status();
                      });
  if (!taken) return taken;
  const auto& credential = next.deepgram_credential;
  // Checked against the merged result, so the stored value must be one of these three even when
  // the patch does not touch it.
  if (credential != "access_token" && credential != "api_key" && credential != "none")
    return wrong("deepgram_credential", "access_token, api_key or none");
  options = std::move(next);
  return ok_status();
}

// Absent updates appear as null. A package is reported with its byte count as "size" rather than
// its bytes, so this form cannot be fed back to recreate the package.
json hosted_options_json(const HostedOptions& o) {
  json out = {{"credential_lifetime", o.credential_lifetime.count()},
              {"max_sample_bytes", o.max_sample_bytes},
              {"new_voice_status", o.new_voice_status},
              {"deepgram_credential", o.deepgram_credential},
              {"public_base_url", o.public_base_url},
              {"update_policy", nullptr},
              {"update_package", nullptr}};
  if (const auto& p = o.update_policy)
    out["update_policy"] = {
        {"version", p->version},   {"notes", p->notes},
        {"pub_date", p->pub_date}, {"severity", p->severity},
        {"required", p->required}, {"title", p->title},
        {"message", p->message},   {"min_supported_version", p->min_supported_version}};
  if (const auto& p = o.update_package)
    out["update_package"] = {{"version", p->version},   {"notes", p->notes},
                             {"pub_date", p->pub_date}, {"file_name", p->file_name},
                             {"url", p->url},           {"per_platform", p->per_platform},
                             {"size", p->bytes.size()}};
  return out;
}

// Precedence: seed_hex first, then path (which overrides any secret_key text), then secret_key.
Result<MinisignKeyPair> signing_key_from_json(const json& request) {
  if (!request.is_object()) return Error{"the signing key must be a JSON object"};
  std::string seed_hex, secret_key, path;
  auto taken = all_of([&] { return take(request, "seed_hex", seed_hex); },
                      [&] { return take(request, "secret_key", secret_key); },
                      [&] { return take(request, "path", path); });
  // Repackages the Status error as the Result's error.
  if (!taken) return Error{taken.error()};
  if (!seed_hex.empty()) {
    // 64 hex digits make exactly 32 bytes; any other length or a non-hex character is refused
    // before conversion.
    if (seed_hex.size() != 64 ||
        seed_hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return wrong("seed_hex", "64 hexadecimal digits");
    std::string seed;
    // Each pair of digits becomes one byte, e.g. "aa" gives the byte 0xaa.
    for (std::size_t i = 0; i < seed_hex.size(); i += 2)
      seed += static_cast<char>(std::stoi(seed_hex.substr(i, 2), nullptr, 16));
    return minisign_keypair_from_seed(seed);
  }
  if (!path.empty()) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return Error{"cannot read the key file " + path};
    std::ostringstream text;
    text << file.rdbuf();
    secret_key = text.str();
  }
  // Reached when no member gave key material, including an empty file at `path`.
  if (secret_key.empty()) return Error{"name \"seed_hex\", \"secret_key\" or \"path\""};
  return load_minisign_secret_key(secret_key);
}

json users_json(const std::vector<UserSummary>& users) {
  // Starts as an explicit array so an empty user list serialises as [] rather than null.
  json out = json::array();
  for (const auto& u : users)
    out.push_back({{"id", u.id},
                   {"email", u.email},
                   {"provider", u.provider},
                   {"confirmed", u.confirmed},
                   {"created_at", u.created_at}});
  return out;
}

}  // namespace talvane::localcloud
