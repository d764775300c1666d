/*
 * Checks personal_voice_state against a table of account-state records. Each row gives the
 * expected id, status, UI state, enabled and usable flags, and block reason. A second test checks
 * that the fallback state equals the state of an empty record. SCOPED_TRACE tags any failure with
 * the case's name.
 */
#include "backend/account/personal_voice.h"

#include <gtest/gtest.h>

namespace talvane::account {
namespace {

using nlohmann::json;

TEST(PersonalVoiceState, FromAccountStateRecords) {
  struct Case {
    const char* name;
    json record;
    json voice_id;
    std::string status, ui_state;
    bool enabled, can_use;
    json block_reason;
  };
  // The rows cover the default status from an id, an id missing, an unknown status, lower-casing,
  // the order in which id members are preferred, a failed voice and a record with nothing.
  const Case cases[] = {
      {"id without a status is ready",
       {{"voice_id", "v1"}},
       "v1",
       "ready",
       "ready",
       true,
       true,
       nullptr},
      {"processing without an id",
       {{"voice", "processing"}},
       nullptr,
       "processing",
       "processing",
       false,
       false,
       "missing_voice_id"},
      {"unknown status is unverified",
       {{"voice", "pending"}, {"voice_id", "v1"}},
       "v1",
       "pending",
       "unverified",
       true,
       false,
       "voice_not_ready"},
      {"status is lower-cased",
       {{"voice_status", "READY"}, {"voiceId", "v2"}},
       "v2",
       "ready",
       "ready",
       true,
       true,
       nullptr},
      {"empty members are skipped in order",
       {{"voice_id", ""},
        {"voiceId", nullptr},
        {"cartesia_voice_id", "c"},
        {"elevenlabs_voice_id", "e"},
        {"voice", ""}},
       "c",
       "ready",
       "ready",
       true,
       true,
       nullptr},
      {"failed with an id",
       {{"voice", "failed"}, {"elevenlabs_voice_id", "e"}},
       "e",
       "failed",
       "failed",
       true,
       false,
       "voice_not_ready"},
      {"nothing at all", json::object(), nullptr, "none", "none", false, false, "missing_voice_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = personal_voice_state(c.record);
    EXPECT_EQ(state["available"], true);
    EXPECT_EQ(state["enabled"], c.enabled);
    // All three id aliases must carry the same value, whether a string or null.
    for (const char* key : {"voiceId", "voice_id", "cartesia_voice_id"}) {
      EXPECT_EQ(state[key], c.voice_id) << key;
    }
    EXPECT_EQ(state["status"], c.status);
    EXPECT_EQ(state["ui_state"], c.ui_state);
    EXPECT_EQ(state["uiState"], c.ui_state);
    EXPECT_EQ(state["can_use"], c.can_use);
    // A null block reason is expected exactly when the voice is usable.
    EXPECT_EQ(state["block_reason"], c.block_reason);
  }
}

TEST(PersonalVoiceState, EmptyStateIsTheStateOfNoRecord) {
  // Keeps the fallback used when the record cannot be read identical to the state of having no
  // record at all.
  EXPECT_EQ(empty_personal_voice_state(), personal_voice_state(json::object()));
  EXPECT_EQ(empty_personal_voice_state()["block_reason"], "missing_voice_id");
}

}  // namespace
}  // namespace talvane::account
