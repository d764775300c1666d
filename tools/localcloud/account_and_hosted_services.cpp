/*
 * Wires an AccountService, a HostedService and SitePages into a LocalCloud: their request handlers
 * go on the router, their test controls become control sections, and one reset hook clears all
 * three. The hosted service is built on top of the account service, so both read the same users.
 * started() records the server address and pushes public addresses into both services' options,
 * and the reset hook pushes them again because a reset brings back start-up options.
 * add_ready_user prepares a signed-up user with a ready voice profile for tests, working through
 * the account service's user and profile stores.
 */
#include "tools/localcloud/account_and_hosted_services.h"

#include <chrono>
#include <mutex>

#include "common/text.h"
#include "tools/localcloud/accounts/account_service.h"
#include "tools/localcloud/accounts/account_store.h"
#include "tools/localcloud/control/control_options.h"
#include "tools/localcloud/crypto/encoding.h"
#include "tools/localcloud/hosted/hosted_service.h"
#include "tools/localcloud/http/json_body.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/http/request_fields.h"
#include "tools/localcloud/site_pages.h"

namespace talvane::localcloud {
namespace {

class AccountAndHostedStandIns final : public AccountAndHostedServices {
 public:
  // Every handler, control section and hook captures this, so each of them calls into this object
  // for as long as the cloud routes requests to it.
  explicit AccountAndHostedStandIns(LocalCloud& cloud)
      : accounts_(cloud.options().state_dir, AccountOptions()),
        hosted_(accounts_, cloud.credentials(), HostedOptions()) {
    cloud.router().add_service(kSupabasePrefix,
                               [this](const HttpCall& call) { return accounts_.handle(call); });
    cloud.router().add_service(kHostedPrefix,
                               [this](const HttpCall& call) { return hosted_.handle(call); });
    cloud.router().add_service(kSitePrefix,
                               [this](const HttpCall& call) { return site_.handle(call); });
    cloud.add_control_section("site", [this](const HttpCall& call) { return site_.control(call); });
    cloud.add_control_section("accounts",
                              [this](const HttpCall& call) { return control_accounts(call); });
    cloud.add_control_section("hosted",
                              [this](const HttpCall& call) { return control_hosted(call); });
    // AccountService::reset restores its start-up options, whose issuer is the default one, so the
    // public addresses are applied again after all three resets.
    cloud.add_reset_hook([this] {
      accounts_.reset();
      hosted_.reset();
      site_.reset();
      apply_public_addresses();
    });
  }

  // The address is stored under the mutex first, so a later reset hook reapplies the same address,
  // and is then pushed into the options.
  void started(const std::string& http_url) override {
    {
      std::lock_guard lock(mutex_);
      http_url_ = http_url;
    }
    apply_public_addresses();
  }

  Result<std::string> add_ready_user(const std::string& email,
                                     const std::string& password) override {
    // Looks up an existing user by the trimmed, lowercased email. An empty id means no match, so
    // the user is created already confirmed; otherwise only the password is replaced.
    std::string id;
    for (const auto& user : accounts_.list_users()) {
      if (user.email == ascii_lower(trim(email))) id = user.id;
    }
    if (id.empty()) {
      auto made = accounts_.create_user(email, password, true);
      if (!made) return Error{made.error()};
      id = *made;
    } else if (auto set = accounts_.set_password(id, password); !set) {
      return Error{set.error()};
    }
    auto rows = accounts_.profiles().select({{"id", id}});
    // A string voice id already in the profile is kept, so a repeat call keeps the id the
    // providers already know; a missing row or a non-string column gets a fresh uuid.
    std::string voice_id = !rows.empty() && rows.front()["elevenlabs_voice_id"].is_string()
                               ? rows.front()["elevenlabs_voice_id"].get<std::string>()
                               : new_uuid();
    // The account clock's wall time in whole seconds, formatted. For example, 86400 seconds
    // formats as 1970-01-02T00:00:00 followed by iso8601_utc's suffix.
    const std::string now = iso8601_utc(std::chrono::duration_cast<std::chrono::seconds>(
                                            accounts_.clock().wall().time_since_epoch())
                                            .count());
    nlohmann::json columns = {{"id", id},
                              {"email", ascii_lower(trim(email))},
                              {"elevenlabs_voice_id", voice_id},
                              {"custom_voice_enabled", true},
                              {"custom_voice_status", "ready"},
                              {"custom_voice_language", "es"},
                              {"custom_voice_created_at", now}};
    // Writes the id, the normalized email and the voice fields as one row, with now as its write
    // time. An empty result means no row was stored.
    auto written = accounts_.profiles().upsert({columns}, UpsertMode::MergeDuplicates, now);
    if (written.rows.empty()) return Error{"could not store the personal voice"};
    return id;
  }

 private:
  // Copies the address out under the lock and updates the options without holding it. Before
  // started() the address is empty and the options keep their defaults. After it, the issuer
  // becomes the address followed by kSupabasePrefix and /auth/v1, and the hosted base URL becomes
  // the address followed by kHostedPrefix.
  void apply_public_addresses() {
    std::string http_url;
    {
      std::lock_guard lock(mutex_);
      http_url = http_url_;
    }
    if (http_url.empty()) return;
    auto accounts = accounts_.options();
    accounts.issuer = http_url + kSupabasePrefix + "/auth/v1";
    accounts_.set_options(accounts);
    auto hosted = hosted_.options();
    hosted.public_base_url = http_url + kHostedPrefix;
    hosted_.set_options(hosted);
  }

  // The body as JSON; anything that is not JSON (or nests too deep) reads as null.
  static nlohmann::json body_of(const HttpCall& call) {
    return parse_json_body(call.body).value_or(nlohmann::json());
  }

  // GET|POST /options, GET|POST /users, GET /tokens?email=
  HttpReply control_accounts(const HttpCall& call) {
    // POST applies the patch and then falls through to the GET branch, so both answer with the
    // options as they now stand. Any other method on /options ends at the 404 below.
    if (call.path == "/options") {
      if (call.method == "POST") {
        auto patch = body_of(call);
        if (!patch.is_object()) return json_error("the body must be a JSON object", 400);
        auto options = accounts_.options();
        // The patch is applied to a copy, so on an error nothing is stored.
        if (auto status = apply_account_options(options, patch); !status) {
          return json_error(status.error(), 400);
        }
        accounts_.set_options(options);
      }
      if (call.method == "GET" || call.method == "POST") {
        return json_reply(account_options_json(accounts_.options()));
      }
    }
    if (call.path == "/users") {
      if (call.method == "GET") return json_reply(users_json(accounts_.list_users()));
      if (call.method == "POST") {
        auto body = body_of(call);
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string() ||
            !body.contains("password") || !body["password"].is_string()) {
          return json_error("give \"email\" and \"password\" as text", 400);
        }
        // confirmed is optional and defaults to true; the new id comes back with status 201.
        bool confirmed = body.value("confirmed", true);
        auto id = accounts_.create_user(body["email"], body["password"], confirmed);
        if (!id) return json_error(id.error(), 400);
        return json_reply({{"id", *id}}, 201);
      }
    }
    if (call.path == "/tokens" && call.method == "GET") {
      auto email = query_value(call, "email");
      if (email.empty()) return json_error("give ?email=", 400);
      // An account without a token, or an unknown e-mail, gives JSON null for that field rather
      // than an error.
      auto text = [](const std::optional<std::string>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
      };
      return json_reply({{"confirmation", text(accounts_.confirmation_token(email))},
                         {"recovery", text(accounts_.recovery_token(email))},
                         {"confirmationLink", text(accounts_.confirmation_link(email))},
                         {"recoveryLink", text(accounts_.recovery_link(email))}});
    }
    return json_error("no control " + call.method + " " + call.path + " for accounts", 404);
  }

  // GET|POST /options, GET|POST /signing-key
  HttpReply control_hosted(const HttpCall& call) {
    if (call.path == "/options") {
      if (call.method == "POST") {
        auto patch = body_of(call);
        if (!patch.is_object()) return json_error("the body must be a JSON object", 400);
        auto options = hosted_.options();
        if (auto status = apply_hosted_options(options, patch); !status) {
          return json_error(status.error(), 400);
        }
        hosted_.set_options(options);
      }
      if (call.method == "GET" || call.method == "POST") {
        return json_reply(hosted_options_json(hosted_.options()));
      }
    }
    if (call.path == "/signing-key") {
      // A valid key set is stored, and then POST falls through to report the updater public key,
      // as GET does.
      if (call.method == "POST") {
        auto request = body_of(call);
        if (!request.is_object()) return json_error("the body must be a JSON object", 400);
        auto keys = signing_key_from_json(request);
        if (!keys) return json_error(keys.error(), 400);
        hosted_.set_signing_key(std::move(*keys));
      }
      if (call.method == "GET" || call.method == "POST") {
        return json_reply({{"publicKey", hosted_.updater_public_key()}});
      }
    }
    return json_error("no control " + call.method + " " + call.path + " for hosted", 404);
  }

  // accounts_ is declared before hosted_, so it is built first; the hosted service's constructor
  // receives it.
  AccountService accounts_;
  HostedService hosted_;
  SitePages site_;
  // Guards http_url_ only, which started() writes and apply_public_addresses() reads.
  std::mutex mutex_;
  std::string http_url_;
};

}  // namespace

// The caller owns the returned object, and the registrations made in its constructor point into
// it.
std::unique_ptr<AccountAndHostedServices> add_account_and_hosted_services(LocalCloud& cloud) {
  return std::make_unique<AccountAndHostedStandIns>(cloud);
}

}  // namespace talvane::localcloud
