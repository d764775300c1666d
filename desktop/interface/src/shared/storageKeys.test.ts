import { beforeEach, describe, expect, it } from "vitest";
import { sweepAuthClientKeys, takeAccountDeletedMessage } from "./storageKeys";

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe("stored keys", () => {
  it("sweeps every auth client key from both storages and keeps the rest", () => {
    const auth = ["sb-abc-auth-token", "my-SUPABASE-cache", "gotrue.session", "x-auth-token"];
    const kept = ["talvane_onboarding_completed_v1:u1", "SB-upper", "authors"];
    for (const area of [localStorage, sessionStorage]) for (const name of [...auth, ...kept]) area.setItem(name, "v");
    sweepAuthClientKeys();
    for (const area of [localStorage, sessionStorage]) {
      expect(Object.keys(area).sort()).toEqual([...kept].sort());
    }
  });

  it("reads the account-deleted message once and removes both forms", () => {
    localStorage.setItem("talvane_account_deleted_message_v2", "Your account was deleted");
    localStorage.setItem("talvane_account_deleted_message", "old");
    expect(takeAccountDeletedMessage()).toBe("Your account was deleted");
    expect(localStorage.length).toBe(0);
    expect(takeAccountDeletedMessage()).toBeNull();
  });
});
