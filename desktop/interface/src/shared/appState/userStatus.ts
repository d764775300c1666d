// Whether the backend has verified the signed-in user, and the user status the screens should
// use while a fresh answer is not verified yet.
import { looseBoolean } from "../looseBoolean";
import type { AppState, UserStatus } from "../backend/appStateTypes";

const SNAPSHOT_MAX_AGE_MS = 30_000;

export interface VerifiedSnapshot {
  state: AppState;
  takenAtMs: number;
  userKey: string;
}

export function isVerified(status: UserStatus | null | undefined): boolean {
  return !!status && !status.error && looseBoolean(status.status_verified) === true;
}

function email(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// The key that ties a snapshot to one user: the status e-mail, else the user's, lower-cased.
export function snapshotUserKey(state: AppState | null | undefined): string {
  return (email(state?.userStatus?.email) || email(state?.user?.email)).toLowerCase();
}

// The key under which the unverified follow-up runs once.
export function followUpUserKey(state: AppState | null | undefined): string {
  return email(state?.userStatus?.email) || email(state?.user?.email) || "signed-in-user";
}

export function takeVerifiedSnapshot(state: AppState, nowMs: number): VerifiedSnapshot | null {
  return isVerified(state.userStatus) ? { state, takenAtMs: nowMs, userKey: snapshotUserKey(state) } : null;
}

export interface EffectiveUser {
  userStatus: UserStatus | null;
  customVoice: unknown;
}

export function effectiveUser(
  state: AppState | null | undefined,
  snapshot: VerifiedSnapshot | null,
  nowMs: number,
): EffectiveUser {
  const current = { userStatus: state?.userStatus ?? null, customVoice: state?.customVoice };
  if (!state || isVerified(state.userStatus) || !snapshot) return current;
  if (snapshot.userKey !== snapshotUserKey(state) || nowMs - snapshot.takenAtMs > SNAPSHOT_MAX_AGE_MS) {
    return current;
  }
  return { userStatus: snapshot.state.userStatus ?? null, customVoice: snapshot.state.customVoice };
}
