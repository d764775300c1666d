/*
 * Serves a PostgREST-style REST API over the profiles table plus one RPC that returns an account
 * summary. handle_rest resolves the caller from a token, then routes by path. For /profiles,
 * read_table_query parses the query string into filters, a column list and paging, and the HTTP
 * method selects reading, inserting, updating or deleting through ProfileStore. Access depends on
 * role: Anon reads nothing and writes nothing, Authenticated is limited to the row whose id is its
 * user id, and ServiceRole reaches every row. Errors come back as code, details, hint and message
 * objects built by pg_error.
 */
#include "tools/localcloud/accounts/rest_api.h"

#include <set>
#include <sstream>
#include <variant>

#include "common/text.h"
#include "tools/localcloud/accounts/account_store.h"
#include "tools/localcloud/accounts/account_tokens.h"
#include "tools/localcloud/accounts/profile_store.h"
#include "tools/localcloud/crypto/encoding.h"
#include "tools/localcloud/http/json_body.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/http/request_fields.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;

constexpr const char* kFunction = "account_state_for_user";

// Every REST error has the same four keys; details and hint default to JSON null.
HttpReply pg_error(int status, const std::string& code, const std::string& message,
                   const json& details = nullptr, const json& hint = nullptr) {
  return json_reply({{"code", code}, {"details", details}, {"hint", hint}, {"message", message}},
                    status);
}

HttpReply bad_uuid(const std::string& value) {
  return pg_error(400, "22P02", "invalid input syntax for type uuid: \"" + value + "\"");
}

HttpReply unknown_column(const std::string& name) {
  return pg_error(400, "42703", "column profiles." + name + " does not exist");
}

// Settings from the Prefer header. With no return token, writes answer with an empty body.
struct Prefer {
  std::string return_mode = "minimal";
  std::string resolution;
  bool count_exact = false;
};

Prefer read_prefer(const HttpCall& call) {
  Prefer prefer;
  std::stringstream tokens(call.header("Prefer"));
  std::string token;
  // Tokens are comma-separated and trimmed. A later return= or resolution= token overrides an
  // earlier one, and unknown tokens are ignored.
  while (std::getline(tokens, token, ',')) {
    token = trim(token);
    if (token.rfind("return=", 0) == 0) prefer.return_mode = token.substr(7);
    if (token.rfind("resolution=", 0) == 0) prefer.resolution = token.substr(11);
    if (token == "count=exact") prefer.count_exact = true;
  }
  return prefer;
}

// A substring test, so the object media type also counts when it is one of several Accept values.
bool wants_object(const HttpCall& call) {
  return call.header("Accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

// Who the call speaks for: its bearer token, else its API key.
std::variant<Caller, HttpReply> rest_caller(const AccountContext& ctx, const HttpCall& call) {
  // The bearer token wins, then the apikey header, then the apikey query parameter; with none of
  // these the empty token is passed on, and caller_for_token decides its role.
  std::string token = bearer_token(call);
  if (token.empty()) token = call.header("apikey");
  if (token.empty()) token = query_value(call, "apikey");
  Caller caller = caller_for_token(ctx.options, ctx.now(), token);
  // Expiry is reported before the invalid-role check, so an expired token gets the expiry error.
  if (caller.expired) return pg_error(401, "PGRST303", "JWT expired");
  if (caller.role == Role::Invalid)
    return pg_error(401, "PGRST301", "JWSError JWSInvalidSignature");
  return caller;
}

// Checks one row of a write against the table's columns and types.
std::optional<HttpReply> check_columns(const json& row) {
  if (!row.is_object())
    return pg_error(400, "PGRST102", "All object keys must match", nullptr, nullptr);
  for (const auto& [name, value] : row.items()) {
    const ProfileColumn* column = find_profile_column(name);
    if (!column)
      return pg_error(400, "PGRST204",
                      "Could not find the '" + name + "' column of 'profiles' in the schema cache");
    if (value.is_null()) continue;
    if (column->type == ColumnType::Boolean && !value.is_boolean())
      return pg_error(400, "22P02", "invalid input syntax for type boolean: " + value.dump());
    if (column->type == ColumnType::Text && !value.is_string())
      return pg_error(400, "22P02", "invalid input syntax for type text: " + value.dump());
  }
  // id must be a UUID-shaped string. A non-string id, null included, is reported by its JSON text,
  // so {"id": null} gives an invalid uuid error for "null".
  if (row.contains("id") &&
      !(row["id"].is_string() && looks_like_uuid(row["id"].get<std::string>())))
    return bad_uuid(row["id"].is_string() ? row["id"].get<std::string>() : row["id"].dump());
  return std::nullopt;
}

// The parsed query string. The filter pairs are ANDed by ProfileStore, and limit stays empty when
// absent, meaning no cap.
struct TableQuery {
  ProfileFilter filter;
  std::vector<std::string> columns;  // empty: all
  std::optional<std::size_t> limit;
  std::size_t offset = 0;
};

std::variant<TableQuery, HttpReply> read_table_query(const HttpCall& call) {
  // These parameters steer the query rather than filter it; any other name must be a profile
  // column.
  static const std::set<std::string> kReserved = {"select",      "order",   "limit", "offset",
                                                  "on_conflict", "columns", "apikey"};
  TableQuery query;
  for (const auto& [name, value] : call.query) {
    if (kReserved.count(name)) continue;
    if (!find_profile_column(name)) return unknown_column(name);
    // Only the eq. operator is supported; a value such as gt.5 is rejected.
    if (value.rfind("eq.", 0) != 0)
      return pg_error(400, "PGRST100", "\"failed to parse filter (" + value + ")\"");
    std::string wanted = value.substr(3);
    if (name == "id" && !looks_like_uuid(wanted)) return bad_uuid(wanted);
    // Filter ids are lowercased so they compare equal to the lowercased ids that insert_rows
    // stores.
    query.filter.emplace_back(name, name == "id" ? ascii_lower(wanted) : wanted);
  }
  std::string select = trim(query_value(call, "select"));
  // An empty select or * leaves columns empty, which project reads as all columns. Names are
  // trimmed, so "id, email" works.
  if (!select.empty() && select != "*") {
    std::stringstream names(select);
    std::string name;
    while (std::getline(names, name, ',')) {
      name = trim(name);
      if (!find_profile_column(name)) return unknown_column(name);
      query.columns.push_back(name);
    }
  }
  try {
    // stoul throws on text with no leading digits, and that becomes a parse error reply.
    if (!query_value(call, "limit").empty()) query.limit = std::stoul(query_value(call, "limit"));
    if (!query_value(call, "offset").empty())
      query.offset = std::stoul(query_value(call, "offset"));
  } catch (const std::exception&) {
    return pg_error(400, "PGRST100", "\"failed to parse limit or offset\"");
  }
  return query;
}

// Picks the requested columns in the order they were asked for. at() cannot miss, because stored
// rows carry every column and the names were checked against the table.
json project(const std::vector<json>& rows, const TableQuery& query) {
  json out = json::array();
  for (const auto& row : rows) {
    if (query.columns.empty()) {
      out.push_back(row);
      continue;
    }
    json picked = json::object();
    for (const auto& name : query.columns) picked[name] = row.at(name);
    out.push_back(picked);
  }
  return out;
}

// Rows as the call asked for them: an array, or the one object of a singular request.
HttpReply rows_reply(const HttpCall& call, int status, const json& rows) {
  // A singular request needs exactly one row; otherwise it gets 406 with the row count in details,
  // for example "The result contains 0 rows".
  if (!wants_object(call)) return json_reply(rows, status);
  if (rows.size() != 1)
    return pg_error(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                    "The result contains " + std::to_string(rows.size()) + " rows");
  HttpReply reply = json_reply(rows[0], status);
  reply.content_type = "application/vnd.pgrst.object+json; charset=utf-8";
  return reply;
}

HttpReply written_reply(const HttpCall& call, const Prefer& prefer, int status,
                        const std::vector<json>& rows, const TableQuery& query) {
  // Only return=representation sends the written rows back, shaped by the select list. Otherwise
  // the body is empty and 200 becomes 204, while an insert's 201 is kept.
  if (prefer.return_mode == "representation") return rows_reply(call, status, project(rows, query));
  return empty_reply(status == 200 ? 204 : status);
}

HttpReply select_rows(const AccountContext& ctx, const HttpCall& call, const Caller& caller,
                      TableQuery query) {
  std::vector<json> rows;
  // Anon callers get an empty result rather than an error. Authenticated callers get an extra id
  // filter, so they only ever see their own row.
  if (caller.role != Role::Anon) {
    if (caller.role == Role::Authenticated) query.filter.emplace_back("id", caller.user_id);
    rows = ctx.profiles.select(query.filter);
  }
  std::size_t total = rows.size();
  std::vector<json> page;
  // Paging happens after filtering. For example, 10 matches with offset 2 and limit 3 give rows 2
  // to 4.
  for (std::size_t i = query.offset; i < rows.size(); ++i) {
    if (query.limit && page.size() >= *query.limit) break;
    page.push_back(rows[i]);
  }
  HttpReply reply = rows_reply(call, 200, project(page, query));
  std::string range = page.empty() ? "*"
                                   : std::to_string(query.offset) + "-" +
                                         std::to_string(query.offset + page.size() - 1);
  reply.headers.emplace_back(
      "Content-Range", range + "/" + (read_prefer(call).count_exact ? std::to_string(total) : "*"));
  return reply;
}

HttpReply insert_rows(const AccountContext& ctx, const HttpCall& call, const Caller& caller,
                      const TableQuery& query, const json& body) {
  if (caller.role == Role::Anon)
    return pg_error(401, "42501", "permission denied for table profiles");
  // A single object is handled as a one-row batch.
  std::vector<json> rows =
      body.is_array() ? body.get<std::vector<json>>() : std::vector<json>{body};
  for (auto& row : rows) {
    if (auto failure = check_columns(row)) return *failure;
    // Reached when the row has no id key at all, since check_columns has already rejected an id
    // that is present but null.
    if (!row.contains("id") || row["id"].is_null())
      return pg_error(400, "23502",
                      "null value in column \"id\" of relation \"profiles\" violates not-null "
                      "constraint");
    row["id"] = ascii_lower(row["id"].get<std::string>());
    // An authenticated caller may only write the row whose id is its own user id; compared after
    // lowercasing.
    if (caller.role == Role::Authenticated && row["id"] != caller.user_id)
      return pg_error(403, "42501",
                      "new row violates row-level security policy for table \"profiles\"");
  }
  const std::string conflict = query_value(call, "on_conflict");
  // The only conflict target accepted is id; an empty on_conflict means the same.
  if (!conflict.empty() && conflict != "id")
    return pg_error(400, "42P10",
                    "there is no unique or exclusion constraint matching the ON CONFLICT "
                    "specification");
  const Prefer prefer = read_prefer(call);
  // Any resolution other than the two named ones, including none, means plain insert, where an
  // existing id is an error.
  UpsertMode mode = prefer.resolution == "merge-duplicates"    ? UpsertMode::MergeDuplicates
                    : prefer.resolution == "ignore-duplicates" ? UpsertMode::IgnoreDuplicates
                                                               : UpsertMode::Insert;
  auto outcome = ctx.profiles.upsert(rows, mode, iso8601_utc(ctx.now(), "+00:00"));
  // Neither failure wrote anything, because upsert returns without committing.
  if (outcome.missing_user)
    return pg_error(409, "23503",
                    "insert or update on table \"profiles\" violates foreign key constraint "
                    "\"profiles_id_fkey\"",
                    "Key (id)=(" + *outcome.missing_user + ") is not present in table \"users\".");
  if (outcome.duplicate_id)
    return pg_error(409, "23505",
                    "duplicate key value violates unique constraint \"profiles_pkey\"",
                    "Key (id)=(" + *outcome.duplicate_id + ") already exists.");
  return written_reply(call, prefer, 201, outcome.rows, query);
}

HttpReply change_rows(const AccountContext& ctx, const HttpCall& call, const Caller& caller,
                      TableQuery query, const json& body) {
  if (caller.role == Role::Anon)
    return pg_error(401, "42501", "permission denied for table profiles");
  // As with select, authenticated callers can only change or delete their own row. A service-role
  // call with no filters affects every row.
  if (caller.role == Role::Authenticated) query.filter.emplace_back("id", caller.user_id);
  std::vector<json> rows;
  if (call.method == "PATCH") {
    // Columns are checked just as for insert, but changing the key is refused.
    if (auto failure = check_columns(body)) return *failure;
    if (body.contains("id"))
      return pg_error(400, "PGRST204", "The key column 'id' of 'profiles' cannot be changed");
    rows = ctx.profiles.update(query.filter, body, iso8601_utc(ctx.now(), "+00:00"));
  } else {
    rows = ctx.profiles.remove(query.filter);
  }
  return written_reply(call, read_prefer(call), 200, rows, query);
}

HttpReply profiles(const AccountContext& ctx, const HttpCall& call, const Caller& caller) {
  auto parsed = read_table_query(call);
  if (auto* failure = std::get_if<HttpReply>(&parsed)) return *failure;
  TableQuery query = std::get<TableQuery>(std::move(parsed));
  // HEAD is a GET whose body the server leaves out (a count asked for in "Prefer" comes back in
  // Content-Range).
  if (call.method == "GET" || call.method == "HEAD")
    return select_rows(ctx, call, caller, std::move(query));
  if (call.method == "DELETE") return change_rows(ctx, call, caller, std::move(query), nullptr);
  // Only POST and PATCH get this far with a body. Any other method is reported as unsupported only
  // after its body parses as a JSON object or array.
  auto body = parse_json_body(call.body);
  if (!body || !(body->is_object() || body->is_array()))
    return pg_error(400, "PGRST102", "Empty or invalid json");
  if (call.method == "POST") return insert_rows(ctx, call, caller, query, *body);
  if (call.method == "PATCH") return change_rows(ctx, call, caller, std::move(query), *body);
  return pg_error(405, "PGRST117", "Unsupported HTTP method: " + call.method);
}

HttpReply account_state(const AccountContext& ctx, const HttpCall& call, const Caller& caller) {
  auto body = parse_json_body(call.body);
  // The call must name exactly one argument, the configured one. Otherwise the error lists the
  // names given, so a maintainer can see what the client sent.
  if (!body || !body->is_object()) return pg_error(400, "PGRST102", "Empty or invalid json");
  const std::string wanted = ctx.options.rpc_argument_name;
  std::string given;
  for (const auto& [name, value] : body->items()) given += (given.empty() ? "" : ", ") + name;
  if (body->size() != 1 || !body->contains(wanted))
    return pg_error(404, "PGRST202",
                    "Could not find the function public." + std::string(kFunction) + "(" + given +
                        ") in the schema cache",
                    "Searched for the function public." + std::string(kFunction) +
                        " with parameter " + given +
                        " or with a single unnamed json/jsonb parameter, but no matches were "
                        "found in the schema cache.",
                    "Perhaps you meant to call the function public." + std::string(kFunction) +
                        "(" + wanted + ")");
  const json& argument = (*body)[wanted];
  // String arguments are lowercased. Anything else is turned into its JSON text, which then fails
  // the UUID check.
  std::string user_id =
      argument.is_string() ? ascii_lower(argument.get<std::string>()) : argument.dump();
  if (!looks_like_uuid(user_id)) return bad_uuid(user_id);
  std::optional<json> row;
  // A caller without access gets the same empty answer as a missing user: null, or an empty array
  // when the option asks for a list.
  const bool allowed = caller.role == Role::ServiceRole ||
                       (caller.role == Role::Authenticated && caller.user_id == user_id);
  if (allowed) row = account_state_row(ctx, user_id);
  if (!ctx.options.rpc_returns_list) return json_reply(row ? *row : json());
  return json_reply(row ? json::array({*row}) : json::array());
}

}  // namespace

// Needs an auth user with that id, but not a profile row: with no profile, each voice field takes
// its fallback.
std::optional<json> account_state_row(const AccountContext& ctx, const std::string& user_id) {
  auto user = ctx.users.user_by_id(user_id);
  if (!user) return std::nullopt;
  auto rows = ctx.profiles.select({{"id", user_id}});
  json profile = rows.empty() ? json::object() : rows.front();
  // An absent or null column yields the fallback, for example a status of "none" and enabled
  // false.
  auto column = [&](const char* name, json fallback) {
    auto it = profile.find(name);
    return it == profile.end() || it->is_null() ? fallback : *it;
  };
  return json{
      {"user_id", user->id},
      {"email", user->email},
      {"voice_id", column("elevenlabs_voice_id", nullptr)},
      {"voice", column("custom_voice_status", "none")},
      {"custom_voice_enabled", column("custom_voice_enabled", false)},
      {"custom_voice_language", column("custom_voice_language", nullptr)},
      {"custom_voice_created_at", column("custom_voice_created_at", nullptr)},
  };
}

HttpReply handle_rest(const AccountContext& ctx, const HttpCall& call, const std::string& path) {
  auto resolved = rest_caller(ctx, call);
  if (auto* failure = std::get_if<HttpReply>(&resolved)) return *failure;
  const Caller& caller = std::get<Caller>(resolved);
  if (path == "/profiles") return profiles(ctx, call, caller);
  // This route exists only when the option enables it; otherwise the path falls through to the
  // generic function-not-found error below.
  if (path == std::string("/rpc/") + kFunction && ctx.options.account_state_function) {
    if (call.method != "POST")
      return pg_error(405, "PGRST117", "Unsupported HTTP method: " + call.method);
    return account_state(ctx, call, caller);
  }
  if (path.rfind("/rpc/", 0) == 0)
    return pg_error(404, "PGRST202",
                    "Could not find the function public." + path.substr(5) +
                        " without parameters in the schema cache");
  // The leading slash is dropped from the table name in the message, and an empty path is guarded
  // so substr cannot go out of range.
  return pg_error(404, "PGRST205",
                  "Could not find the table 'public." + path.substr(path.empty() ? 0 : 1) +
                      "' in the schema cache");
}

}  // namespace talvane::localcloud
