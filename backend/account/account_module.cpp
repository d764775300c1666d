#include "backend/account/account_module.h"

#include "backend/certs/talvane_certs.h"
#include "backend/common/dotenv.h"
#include "backend/common/program_paths.h"

namespace talvane::account {

std::optional<std::string> AccountModule::current_user_id() const {
  return std::nullopt;
}

Result<std::unique_ptr<AccountModule>> load_account_module() {
  load_dotenv(program_dir() / ".env", /*override=*/true);
  certs::configure_ssl_certificates();
  return std::make_unique<AccountModule>();
}

}  // namespace talvane::account
