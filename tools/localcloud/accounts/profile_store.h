#pragma once
// The "profiles" table and the stored personal-voice samples, on the account database. Rows cross
// this interface as JSON objects with every column; the callers check names and types first.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/localcloud/accounts/account_store.h"

namespace talvane::localcloud {

enum class ColumnType { Text, Boolean };

struct ProfileColumn {
  const char* name;
  ColumnType type;
};

// Every column of "profiles", in table order.
const std::vector<ProfileColumn>& profile_columns();
const ProfileColumn* find_profile_column(const std::string& name);

// Rows whose column equals the given text (as PostgREST's "eq" compares); null never matches.
using ProfileFilter = std::vector<std::pair<std::string, std::string>>;

enum class UpsertMode { Insert, MergeDuplicates, IgnoreDuplicates };

struct UpsertOutcome {
  std::vector<nlohmann::json> rows;         // the rows as written
  std::optional<std::string> duplicate_id;  // Insert met an existing key
  std::optional<std::string> missing_user;  // no auth user with that id
};

struct VoiceSample {
  std::string voice_id;
  std::string user_id;
  std::string file_name;
  std::string content_type;
  std::optional<std::string> language;
  std::string bytes;
  std::string created_at;
};

class ProfileStore {
 public:
  explicit ProfileStore(AccountDb& db) : db_(db) {}

  std::vector<nlohmann::json> select(const ProfileFilter& filter);
  // Sets the given columns on every matching row; returns the changed rows.
  std::vector<nlohmann::json> update(const ProfileFilter& filter, const nlohmann::json& columns,
                                     const std::string& now);
  std::vector<nlohmann::json> remove(const ProfileFilter& filter);
  // Each input row names "id" and any other columns; all rows or none are written.
  UpsertOutcome upsert(const std::vector<nlohmann::json>& rows, UpsertMode mode,
                       const std::string& now);

  void put_sample(const VoiceSample& sample);
  std::optional<VoiceSample> sample(const std::string& voice_id);
  void delete_samples_of(const std::string& user_id);
  bool delete_sample(const std::string& voice_id);

 private:
  AccountDb& db_;
};

}  // namespace talvane::localcloud
