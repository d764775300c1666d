import { describe, expect, it } from "vitest";
import { looseBoolean } from "../looseBoolean";
import type { AppState } from "../backend/appStateTypes";
import { effectiveUser, isVerified, takeVerifiedSnapshot } from "./userStatus";

describe("loose boolean", () => {
  it.each([
    [true, true],
    [false, false],
    [0, false],
    [2, true],
    [" YES ", true],
    ["on", true],
    ["Off", false],
    ["0", false],
    ["maybe", undefined],
    [null, undefined],
    [{}, undefined],
  ])("%j reads as %j", (value, expected) => {
    expect(looseBoolean(value)).toBe(expected);
  });
});

describe("verified user status", () => {
  it.each([
    [{ status_verified: "true" }, true],
    [{ status_verified: 1, error: "Account service unavailable" }, false],
    [{ status_verified: "unknown" }, false],
    [null, false],
  ])("%j → %j", (status, expected) => {
    expect(isVerified(status)).toBe(expected);
  });

  const verified: AppState = {
    user: { email: "Ana@Example.com" },
    userStatus: { isLoggedIn: true, email: "Ana@Example.com", status_verified: true, custom_voice: { voiceId: "v1" } },
    customVoice: { voiceId: "v1" },
  };
  const unverified = (email: string): AppState => ({
    user: { email },
    userStatus: { isLoggedIn: true, email, status_verified: false },
    customVoice: null,
  });
  const snapshot = takeVerifiedSnapshot(verified, 1_000)!;

  it.each([
    ["the same user within 30 s uses the snapshot", unverified("ana@example.com"), 31_000, verified.userStatus],
    ["an older snapshot is not used", unverified("ana@example.com"), 31_001, unverified("ana@example.com").userStatus],
    ["another user does not get it", unverified("bo@example.com"), 2_000, unverified("bo@example.com").userStatus],
  ])("%s", (_name, state, now, expected) => {
    expect(effectiveUser(state, snapshot, now).userStatus).toEqual(expected);
  });

  it("takes the snapshot's personal voice along", () => {
    expect(effectiveUser(unverified("ana@example.com"), snapshot, 2_000).customVoice).toEqual({ voiceId: "v1" });
  });
});
