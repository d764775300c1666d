import { describe, expect, it } from "vitest";
import { blockState, hasVoiceId, readVoiceRecord, voiceRecordSource } from "./voiceRecord";

describe("the voice block's state", () => {
  it.each([
    [{ voiceId: "v", ui_state: "ready" }, "ready"],
    [{ voice_id: "v", status: "READY" }, "ready"],
    // ui_state wins over uiState and status.
    [{ voiceId: "v", ui_state: "processing", uiState: "ready", status: "ready" }, "checking"],
    [{ voiceId: "v", uiState: "failed", status: "ready" }, "checking"],
    // A voice id without a state is not confirmed yet.
    [{ voiceId: "v" }, "checking"],
    [{ voiceId: null, ui_state: "unverified" }, "checking"],
    [{ status: "error" }, "checking"],
    [{ ui_state: "processing" }, "checking"],
    [{ ui_state: "ready" }, "missing"],
    [{ ui_state: "failed" }, "missing"],
    [{ voiceId: "  ", ui_state: "none" }, "missing"],
    [null, "missing"],
    ["ready", "missing"],
  ])("%j is %s", (record, state) => {
    expect(blockState(readVoiceRecord(record))).toBe(state);
  });

  it("takes the user status's record before the app state's own", () => {
    const fromStatus = { voiceId: "a", ui_state: "ready" };
    const fromState = { voiceId: "b", ui_state: "processing" };
    expect(voiceRecordSource({ userStatus: { custom_voice: fromStatus }, customVoice: fromState })).toBe(fromStatus);
    expect(voiceRecordSource({ userStatus: { isLoggedIn: true }, customVoice: fromState })).toBe(fromState);
  });

  it("a save or deletion is confirmed by the voice id in the fresh app state's customVoice", () => {
    expect(hasVoiceId({ customVoice: { voice_id: "v", ui_state: "processing" } })).toBe(true);
    expect(hasVoiceId({ customVoice: { voiceId: null }, userStatus: { custom_voice: { voiceId: "old" } } })).toBe(false);
    expect(hasVoiceId(null)).toBe(false);
  });
});
