/*
 * Builds the account and hosted services and plugs them into a LocalCloud. The constructor mounts
 * their routes under kSupabasePrefix and kHostedPrefix, adds "accounts" and "hosted" control
 * sections, and adds a reset hook. All of this happens while the cloud has not started yet. Once
 * the server runs, started() stores the base URL, and apply_public_addresses writes the issuer and
 * public base URL derived from it into the services' options. The reset hook resets both services
 * and then re-applies those addresses. A mutex guards only the stored URL.
 */
#include "tools/localcloud/outside_services.h"

#include <mutex>

#include "tools/localcloud/account_service.h"
#include "tools/localcloud/control_options.h"
#include "tools/localcloud/hosted_service.h"
#include "tools/localcloud/http_util.h"

namespace talvane::localcloud {
namespace {

class WiredServices final : public OutsideServices {
 public:
  // accounts_ is declared before hosted_, so it is built first; hosted_ receives it in its
  // initialiser. Swapping those members would hand hosted_ an unbuilt service.
  explicit WiredServices(LocalCloud& cloud)
      : accounts_(cloud.options().state_dir, account_start_options()),
        hosted_(accounts_, cloud.credentials(), hosted_start_options()) {
    cloud.router().add_service(kSupabasePrefix,
                               [this](const HttpCall& call) { return accounts_.handle(call); });
    cloud.router().add_service(kHostedPrefix,
                               [this](const HttpCall& call) { return hosted_.handle(call); });
    cloud.add_control_section("accounts",
                              [this](const HttpCall& call) { return control_accounts(call); });
    cloud.add_control_section("hosted",
                              [this](const HttpCall& call) { return control_hosted(call); });
    // The addresses are applied again after the services reset, using the URL stored by started().
    // This keeps the issuer and base URL tied to the running port.
    cloud.add_reset_hook([this] {
      accounts_.reset();
      hosted_.reset();
      apply_public_addresses();
    });
  }

  // The URL is stored under the lock first, so a reset hook running concurrently reads either
  // nothing or the whole URL.
  void started(const std::string& http_url) override {
    {
      std::lock_guard lock(mutex_);
      http_url_ = http_url;
    }
    apply_public_addresses();
  }

 private:
  // The server adds the cross-origin headers to every answer; the services must not repeat them.
  static AccountOptions account_start_options() {
    AccountOptions options;
    options.cors = false;
    return options;
  }
  static HostedOptions hosted_start_options() {
    HostedOptions options;
    options.cors = false;
    return options;
  }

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

  static nlohmann::json body_of(const HttpCall& call) {
    // Parsing does not throw: invalid JSON comes back discarded, which callers reject as "not an
    // object". An empty body counts as {}.
    auto body = nlohmann::json::parse(call.body.empty() ? "{}" : call.body, nullptr, false);
    return body;
  }

  static std::string query(const HttpCall& call, const std::string& name) {
    auto it = call.query.find(name);
    return it == call.query.end() ? std::string() : it->second;
  }

  // GET|POST /options, GET|POST /users, GET /tokens?email=
  HttpReply control_accounts(const HttpCall& call) {
    if (call.path == "/options") {
      // A POST applies the patch and then falls through to the same reply as GET, so both return
      // the current options. A failed patch changes nothing. Other methods reach the 404 at the
      // end.
      if (call.method == "POST") {
        auto patch = body_of(call);
        if (!patch.is_object()) return json_error(400, "the body must be a JSON object");
        auto options = accounts_.options();
        if (auto status = apply_account_options(options, patch); !status) {
          return json_error(400, status.error());
        }
        accounts_.set_options(options);
      }
      if (call.method == "GET" || call.method == "POST") {
        return json_reply(200, account_options_json(accounts_.options()));
      }
    }
    if (call.path == "/users") {
      if (call.method == "GET") return json_reply(200, users_json(accounts_.list_users()));
      if (call.method == "POST") {
        auto body = body_of(call);
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string() ||
            !body.contains("password") || !body["password"].is_string()) {
          return json_error(400, "give \"email\" and \"password\" as text");
        }
        // Users are created confirmed unless the body says "confirmed": false.
        bool confirmed = body.value("confirmed", true);
        auto id = accounts_.create_user(body["email"], body["password"], confirmed);
        if (!id) return json_error(400, id.error());
        return json_reply(201, {{"id", *id}});
      }
    }
    if (call.path == "/tokens" && call.method == "GET") {
      auto email = query(call, "email");
      if (email.empty()) return json_error(400, "give ?email=");
      // A token or link the account service does not have is returned as JSON null instead of
      // being omitted.
      auto text = [](const std::optional<std::string>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
      };
      return json_reply(200, {{"confirmation", text(accounts_.confirmation_token(email))},
                              {"recovery", text(accounts_.recovery_token(email))},
                              {"confirmationLink", text(accounts_.confirmation_link(email))},
                              {"recoveryLink", text(accounts_.recovery_link(email))}});
    }
    return json_error(404, "no control " + call.method + " " + call.path + " for accounts");
  }

  // GET|POST /options, GET|POST /signing-key
  HttpReply control_hosted(const HttpCall& call) {
    if (call.path == "/options") {
      if (call.method == "POST") {
        auto patch = body_of(call);
        if (!patch.is_object()) return json_error(400, "the body must be a JSON object");
        auto options = hosted_.options();
        if (auto status = apply_hosted_options(options, patch); !status) {
          return json_error(400, status.error());
        }
        hosted_.set_options(options);
      }
      if (call.method == "GET" || call.method == "POST") {
        return json_reply(200, hosted_options_json(hosted_.options()));
      }
    }
    if (call.path == "/signing-key") {
      // A POST installs the new signing key, then both POST and GET return the updater public key
      // currently in use.
      if (call.method == "POST") {
        auto request = body_of(call);
        if (!request.is_object()) return json_error(400, "the body must be a JSON object");
        auto keys = signing_key_from_json(request);
        if (!keys) return json_error(400, keys.error());
        hosted_.set_signing_key(std::move(*keys));
      }
      if (call.method == "GET" || call.method == "POST") {
        return json_reply(200, {{"publicKey", hosted_.updater_public_key()}});
      }
    }
    return json_error(404, "no control " + call.method + " " + call.path + " for hosted");
  }

  AccountService accounts_;
  HostedService hosted_;
  // Guards only http_url_. The services are called without it.
  std::mutex mutex_;
  std::string http_url_;
};

}  // namespace

std::unique_ptr<OutsideServices> add_outside_services(LocalCloud& cloud) {
  return std::make_unique<WiredServices>(cloud);
}

}  // namespace talvane::localcloud
