/*
 * Keeps the profiles table and voice samples in SQLite behind the account database's mutex. Each
 * profile method reads the whole table through all_rows, turns rows into JSON objects in
 * profile_columns order, and applies ProfileFilter matching in C++ rather than in SQL. Writes go
 * through write_row inside one transaction per call, so a failed upsert leaves nothing behind.
 * profile_columns, kSelectAll and kWriteRow must list the columns in the same order, because reads
 * and binds go by position.
 */
#include "tools/localcloud/accounts/profile_store.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;

// The columns must appear in profile_columns order because read_row reads them by index. The
// ordering makes select results stable: by creation time, then id.
constexpr const char* kSelectAll =
    "SELECT id, email, elevenlabs_voice_id, custom_voice_enabled, custom_voice_status, "
    "custom_voice_language, custom_voice_created_at, created_at, updated_at FROM profiles "
    "ORDER BY created_at, id";

// Parameters ?1 to ?9 are bound by write_row in profile_columns order. On an existing id, every
// column is overwritten, including created_at.
constexpr const char* kWriteRow =
    "INSERT INTO profiles (id, email, elevenlabs_voice_id, custom_voice_enabled, "
    "custom_voice_status, custom_voice_language, custom_voice_created_at, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (id) DO UPDATE SET "
    "email = excluded.email, elevenlabs_voice_id = excluded.elevenlabs_voice_id, "
    "custom_voice_enabled = excluded.custom_voice_enabled, "
    "custom_voice_status = excluded.custom_voice_status, "
    "custom_voice_language = excluded.custom_voice_language, "
    "custom_voice_created_at = excluded.custom_voice_created_at, "
    "created_at = excluded.created_at, updated_at = excluded.updated_at";

// Booleans are stored as integers and come back as true or false. Every other non-null column is
// read as text, and a SQL NULL becomes JSON null.
json read_row(const SqliteStatement& s) {
  json row = json::object();
  const auto& columns = profile_columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    int c = static_cast<int>(i);
    if (s.is_null(c)) {
      row[columns[i].name] = nullptr;
    } else if (columns[i].type == ColumnType::Boolean) {
      row[columns[i].name] = s.integer(c) != 0;
    } else {
      row[columns[i].name] = s.text(c);
    }
  }
  return row;
}

// Writes one complete row by upsert. A column absent from the JSON is bound as NULL. Values must
// be null, boolean or string, because anything else fails in get<std::string>; callers check types
// first.
void write_row(SqliteDb& db, const json& row) {
  auto s = db.prepare(kWriteRow);
  const auto& columns = profile_columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    int p = static_cast<int>(i) + 1;
    const json& value = row.contains(columns[i].name) ? row[columns[i].name] : json();
    if (value.is_null()) {
      s.bind_null(p);
    } else if (value.is_boolean()) {
      s.bind(p, value.get<bool>());
    } else {
      s.bind(p, value.get<std::string>());
    }
  }
  s.run();
}

// Booleans become "true" or "false" so a filter such as custom_voice_enabled=eq.true compares as
// text.
std::string as_filter_text(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.get<std::string>();
}

// Every filter pair must match, so an empty filter matches every row. An absent or null column
// never matches, even when the wanted text is empty.
bool matches(const json& row, const ProfileFilter& filter) {
  for (const auto& [column, wanted] : filter) {
    auto it = row.find(column);
    if (it == row.end() || it->is_null() || as_filter_text(*it) != wanted) return false;
  }
  return true;
}

// Loads the whole table. Filtering, lookups by id and paging all happen on this vector.
std::vector<json> all_rows(SqliteDb& db) {
  auto s = db.prepare(kSelectAll);
  std::vector<json> rows;
  while (s.step()) rows.push_back(read_row(s));
  return rows;
}

// Checks the users table, so a profile can only be written for an existing account.
bool user_exists(SqliteDb& db, const std::string& id) {
  auto s = db.prepare("SELECT 1 FROM users WHERE id = ?1");
  s.bind(1, id);
  return s.step();
}

}  // namespace

// Built once on first use and never changed, so pointers into it stay valid for the life of the
// process.
const std::vector<ProfileColumn>& profile_columns() {
  static const std::vector<ProfileColumn> columns = {
      {"id", ColumnType::Text},
      {"email", ColumnType::Text},
      {"elevenlabs_voice_id", ColumnType::Text},
      {"custom_voice_enabled", ColumnType::Boolean},
      {"custom_voice_status", ColumnType::Text},
      {"custom_voice_language", ColumnType::Text},
      {"custom_voice_created_at", ColumnType::Text},
      {"created_at", ColumnType::Text},
      {"updated_at", ColumnType::Text},
  };
  return columns;
}

// This is a linear search by exact, case-sensitive name. It returns nullptr for an unknown name,
// which the REST layer turns into a column error.
const ProfileColumn* find_profile_column(const std::string& name) {
  for (const auto& column : profile_columns())
    if (name == column.name) return &column;
  return nullptr;
}

std::vector<json> ProfileStore::select(const ProfileFilter& filter) {
  std::lock_guard lock(db_.mutex);
  std::vector<json> out;
  for (auto& row : all_rows(db_.sql))
    if (matches(row, filter)) out.push_back(std::move(row));
  return out;
}

std::vector<json> ProfileStore::update(const ProfileFilter& filter, const json& columns,
                                       const std::string& now) {
  std::lock_guard lock(db_.mutex);
  // If an exception escapes before commit, the transaction object is expected to roll back any
  // rows already written.
  SqliteTransaction tx(db_.sql);
  std::vector<json> changed;
  for (auto& row : all_rows(db_.sql)) {
    if (!matches(row, filter)) continue;
    // The id is saved first so a caller-supplied "id" in columns cannot rename the row.
    const std::string id = row["id"];
    for (const auto& [name, value] : columns.items()) row[name] = value;
    row["id"] = id;  // the key never moves
    // A caller that sets updated_at itself keeps that value; otherwise the row is stamped with
    // now.
    if (!columns.contains("updated_at")) row["updated_at"] = now;
    write_row(db_.sql, row);
    changed.push_back(std::move(row));
  }
  tx.commit();
  return changed;
}

std::vector<json> ProfileStore::remove(const ProfileFilter& filter) {
  std::lock_guard lock(db_.mutex);
  SqliteTransaction tx(db_.sql);
  std::vector<json> removed;
  for (auto& row : all_rows(db_.sql)) {
    if (!matches(row, filter)) continue;
    // Rows are deleted one at a time by id, inside the transaction, so either all matches go or
    // none do.
    db_.sql.prepare("DELETE FROM profiles WHERE id = ?1")
        .bind(1, row["id"].get<std::string>())
        .run();
    removed.push_back(std::move(row));
  }
  tx.commit();
  return removed;
}

UpsertOutcome ProfileStore::upsert(const std::vector<json>& rows, UpsertMode mode,
                                   const std::string& now) {
  std::lock_guard lock(db_.mutex);
  SqliteTransaction tx(db_.sql);
  UpsertOutcome outcome;
  for (const json& given : rows) {
    // Every input row must carry a string "id"; at() throws otherwise. The REST layer guarantees
    // this before calling.
    const std::string id = given.at("id").get<std::string>();
    if (!user_exists(db_.sql, id)) {
      outcome.missing_user = id;
      return outcome;  // the transaction rolls back
    }
    std::optional<json> existing;
    // The existing row is found by scanning the table inside the same transaction. A row written
    // earlier in this batch therefore counts as existing: two inputs with the same id in Insert
    // mode report duplicate_id on the second.
    for (auto& row : all_rows(db_.sql))
      if (row["id"] == id) existing = std::move(row);
    json row;
    if (existing) {
      if (mode == UpsertMode::Insert) {
        outcome.duplicate_id = id;
        return outcome;
      }
      // Ignored duplicates are neither written nor listed in outcome.rows.
      if (mode == UpsertMode::IgnoreDuplicates) continue;
      row = *existing;
      // On merge, the stored row is the base and only the given columns change; a given updated_at
      // still overrides now, because the given values are applied after.
      row["updated_at"] = now;
    } else {
      // Defaults for a new profile: voice disabled, status "none", both timestamps set to now. Any
      // given column replaces these.
      row = {{"id", id},
             {"custom_voice_enabled", false},
             {"custom_voice_status", "none"},
             {"created_at", now},
             {"updated_at", now}};
    }
    for (const auto& [name, value] : given.items()) row[name] = value;
    // Fills every unset column with null, so each row returned has all columns.
    for (const auto& column : profile_columns())
      if (!row.contains(column.name)) row[column.name] = nullptr;
    write_row(db_.sql, row);
    outcome.rows.push_back(std::move(row));
  }
  tx.commit();
  return outcome;
}

void ProfileStore::put_sample(const VoiceSample& sample) {
  std::lock_guard lock(db_.mutex);
  // INSERT OR REPLACE overwrites any stored sample whose key conflicts with this one.
  db_.sql
      .prepare(
          "INSERT OR REPLACE INTO voice_samples (voice_id, user_id, file_name, content_type, "
          "language, bytes, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind(1, sample.voice_id)
      .bind(2, sample.user_id)
      .bind(3, sample.file_name)
      .bind(4, sample.content_type)
      .bind(5, sample.language)
      .bind_blob(6, sample.bytes)
      .bind(7, sample.created_at)
      .run();
}

std::optional<VoiceSample> ProfileStore::sample(const std::string& voice_id) {
  std::lock_guard lock(db_.mutex);
  auto s = db_.sql.prepare(
      "SELECT voice_id, user_id, file_name, content_type, language, bytes, created_at "
      "FROM voice_samples WHERE voice_id = ?1");
  s.bind(1, voice_id);
  if (!s.step()) return std::nullopt;
  // Positions follow the SELECT list; language is the one nullable column and comes back as an
  // empty optional.
  return VoiceSample{s.text(0),          s.text(1), s.text(2), s.text(3),
                     s.optional_text(4), s.blob(5), s.text(6)};
}

void ProfileStore::delete_samples_of(const std::string& user_id) {
  std::lock_guard lock(db_.mutex);
  db_.sql.prepare("DELETE FROM voice_samples WHERE user_id = ?1").bind(1, user_id).run();
}

bool ProfileStore::delete_sample(const std::string& voice_id) {
  std::lock_guard lock(db_.mutex);
  db_.sql.prepare("DELETE FROM voice_samples WHERE voice_id = ?1").bind(1, voice_id).run();
  // changes() counts the rows touched by the DELETE just run, so false means no sample had that
  // voice_id.
  return db_.sql.changes() > 0;
}

}  // namespace talvane::localcloud
