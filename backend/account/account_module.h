#pragma once
// The account backend as the rest of the service sees it: who the current user is. Loading it
// reads the ".env" shipped with the program (its values win) and sets up TLS trust again before
// the account-service clients exist.

#include <memory>
#include <optional>
#include <string>

#include "backend/common/result.h"

namespace talvane::account {

class AccountModule {
 public:
  // The signed-in user's account id; none when nobody is signed in.
  std::optional<std::string> current_user_id() const;
};

Result<std::unique_ptr<AccountModule>> load_account_module();

}  // namespace talvane::account
