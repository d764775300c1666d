#pragma once
// The emulated account service: a Supabase project's auth API (/auth/v1), its database API for
// the table "profiles" and the function "account_state_for_user" (/rest/v1), on SQLite.
// Transport-independent and thread-safe.

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "tools/localcloud/accounts/account_options.h"
#include "tools/localcloud/accounts/account_store.h"
#include "tools/localcloud/accounts/profile_store.h"
#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

struct UserSummary {
  std::string id;
  std::string email;
  std::string provider;
  bool confirmed = false;
  std::string created_at;
};

// The signed-in user a valid access token stands for.
struct SignedInUser {
  std::string id;
  std::string email;
  std::string provider;
};

class AccountService {
 public:
  // `state_dir` holds the database file "accounts.sqlite3"; empty keeps everything in memory.
  explicit AccountService(const std::string& state_dir = {}, AccountOptions options = {},
                          const Clock& clock = system_clock());

  // `call.path` is relative to the service's mount point: "/auth/v1/..." or "/rest/v1/...".
  HttpReply handle(const HttpCall& call);

  // Control hooks. reset() empties every record and restores the start-up options.
  void reset();
  void set_options(AccountOptions options);
  AccountOptions options() const;  // with the derived keys filled in
  std::optional<std::string> confirmation_token(const std::string& email);
  std::optional<std::string> recovery_token(const std::string& email);
  // The addresses the confirmation and recovery e-mails would carry (under the issuer address).
  std::optional<std::string> confirmation_link(const std::string& email);
  std::optional<std::string> recovery_link(const std::string& email);
  std::vector<UserSummary> list_users();
  // A user made directly, as a test's fixture; the new id.
  Result<std::string> create_user(const std::string& email, const std::string& password,
                                  bool confirmed);

  // For the hosted service, which shares these records.
  std::optional<SignedInUser> user_for_access_token(const std::string& token);
  bool check_password(const std::string& user_id, const std::string& password);
  Status set_password(const std::string& user_id, const std::string& password);
  bool delete_user(const std::string& user_id);
  // The account-state record, as "account_state_for_user" returns it; none for an unknown user.
  std::optional<nlohmann::json> account_state(const std::string& user_id);
  ProfileStore& profiles() { return profiles_; }
  const Clock& clock() const { return clock_; }

 private:
  HttpReply route(const HttpCall& call, const AccountOptions& options);

  AccountDb db_;
  AccountStore users_;
  ProfileStore profiles_;
  const Clock& clock_;
  const AccountOptions initial_options_;
  mutable std::mutex options_mutex_;
  AccountOptions options_;
};

}  // namespace talvane::localcloud
