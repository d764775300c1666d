// The account changes a signed-in user can make: a new password, deleting the personal voice,
// deleting the whole account.

#include "backend/account/account_module.h"
#include "common/console.h"

namespace talvane::account {

using nlohmann::json;

// Checks run in order: new password present, at least 8 bytes (size() counts bytes, so a multibyte
// character counts more than once), current password present, then a signed-in user with an id and
// an email. The first failing check's sentence is returned.
Status AccountModule::change_password(const std::string& new_password,
                                      const std::string& current_password) {
  if (new_password.empty()) return Error{"New password is required"};
  if (new_password.size() < 8) return Error{"Password must be at least 8 characters"};
  if (current_password.empty()) return Error{"Current password is required"};
  auto user = get_current_user();
  if (!user || user->id.empty()) return Error{"Not logged in"};
  if (user->email.empty()) return Error{"Account email is unavailable"};

  // A client of its own, so the check never touches the current session or user.
  outside::AccountServiceClient checker(options_.service.url, options_.service.password_check_key,
                                        options_.http, *options_.clock);
  // A successful sign-in on the separate checker is the only proof of the current password. Any
  // failure, including a network error, is reported as an incorrect password.
  auto checked = checker.sign_in_with_password(user->email, current_password);
  if (!checked) return Error{"Current password is incorrect"};
  (void)checker.sign_out(checked->session.access_token);

  // The password is set through the admin client by user id, so it does not rely on the user
  // client's token. The service's error text is passed on unchanged.
  auto updated = admin_client_.admin_update_user(user->id, {{"password", new_password}});
  if (!updated) return Error{updated.error()};
  return ok_status();
}

// The voice id is read from the profile before the columns are cleared, because the clearing write
// nulls the only copy of the id the remote delete needs.
bool AccountModule::delete_custom_voice(bool delete_remote) {
  try {
    std::string voice_id;
    // Without a profile (no user or a read error) the id stays empty, so no remote delete is sent,
    // but the column clearing still runs.
    if (auto profile = get_profile()) {
      auto it = profile->find("elevenlabs_voice_id");
      if (it != profile->end() && it->is_string()) voice_id = it->get<std::string>();
    }
    if (delete_remote && !voice_id.empty()) {
      // delete_provider_voice prints its own failures and returns nothing, so a failed remote
      // delete still leads to the profile columns being cleared.
      delete_provider_voice(*options_.http, options_.voice_providers, voice_id);
    }
    return update_profile_fields({{"elevenlabs_voice_id", nullptr},
                                  {"custom_voice_enabled", false},
                                  {"custom_voice_status", "none"},
                                  {"custom_voice_language", nullptr},
                                  {"custom_voice_created_at", nullptr}});
  } catch (const std::exception& error) {
    // Any exception from reading, deleting or writing is printed and turned into false instead of
    // propagating.
    console_line(std::string("DELETE CUSTOM VOICE ERROR: ") + error.what());
    return false;
  }
}

Result<json> AccountModule::delete_account() {
  auto user = get_current_user();
  if (!user) return Error{"Not logged in"};
  if (user->id.empty()) return Error{"Current user id is missing"};

  // The voice goes first, while the profile row still exists to read the voice id from. Its
  // failure is only printed and reported.
  const bool voice_deleted = delete_custom_voice(/*delete_remote=*/true);
  if (!voice_deleted) {
    console_line("DELETE ACCOUNT CUSTOM VOICE WARN: the personal voice could not be deleted");
  }

  json deleted_tables = json::array();
  json errors = json::array();
  const std::string table_name = "profiles";
  // Each deletion step runs whatever the earlier ones did. A failure is collected in "errors"
  // together with the table it concerns.
  if (auto removed = admin_client_.delete_profile(user->id)) {
    deleted_tables.push_back(table_name);
  } else {
    console_line("DELETE ACCOUNT TABLE " + table_name + " WARN: " + removed.error());
    errors.push_back({{"table", table_name}, {"error", removed.error()}});
  }

  bool auth_user_deleted = false;
  // "auth.users" is only the label used in the errors list for the auth-user deletion.
  if (auto removed = admin_client_.admin_delete_user(user->id)) {
    auth_user_deleted = true;
  } else {
    console_line("DELETE ACCOUNT AUTH USER WARN: " + removed.error());
    errors.push_back({{"table", "auth.users"}, {"error", removed.error()}});
  }

  // The remote sign-out comes after the user is deleted, and its failure is only printed.
  if (auto session = current_session()) {
    if (auto signed_out = user_client_.sign_out(session->access_token); !signed_out) {
      console_line("DELETE ACCOUNT SIGN OUT WARN: " + signed_out.error());
    }
  }
  // Local sign-out and removal of the file always run, so the process ends signed out even when
  // every remote step failed.
  sign_out_locally();
  session_file_.clear_session_file();

  // "deleted" is always true. Whether each part really went is carried by custom_voice_deleted,
  // deleted_tables, auth_user_deleted and errors. The id and email come from the user read at the
  // start.
  return json{{"deleted", true},
              {"user_id", user->id},
              {"email", user->email},
              {"custom_voice_deleted", voice_deleted},
              {"deleted_tables", deleted_tables},
              {"auth_user_deleted", auth_user_deleted},
              {"errors", errors}};
}

}  // namespace talvane::account
