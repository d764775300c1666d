// The personal voice as the app state describes it, and the block state the main view shows.
import type { AppState } from "../../../shared/backend/appStateTypes";

export type BlockState = "ready" | "checking" | "missing";

export interface VoiceRecord {
  voiceId: string | null;
  // Lower-cased; "unverified" for a voice id without a state, "none" without either.
  state: string;
}

// States that mean a voice is on its way or could not be confirmed yet.
const CHECKING_STATES = ["unverified", "error", "processing"];

function firstText(record: Record<string, unknown>, names: string[]): string | null {
  for (const name of names) {
    const value = record[name];
    if (typeof value === "string" && value.trim()) return value.trim();
  }
  return null;
}

// The user status carries the freshest record; the app state's own copy stands in for it.
export function voiceRecordSource(appState: AppState | null | undefined): unknown {
  return appState?.userStatus?.custom_voice ?? appState?.customVoice;
}

export function readVoiceRecord(raw: unknown): VoiceRecord {
  const record = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const voiceId = firstText(record, ["voiceId", "voice_id"]);
  const state = firstText(record, ["ui_state", "uiState", "status"])?.toLowerCase() ?? (voiceId ? "unverified" : "none");
  return { voiceId, state };
}

export function blockState(record: VoiceRecord): BlockState {
  if (record.voiceId && record.state === "ready") return "ready";
  if (record.voiceId || CHECKING_STATES.includes(record.state)) return "checking";
  return "missing";
}

// What a save or a deletion waits for in a fresh app state.
export function hasVoiceId(appState: AppState | null | undefined): boolean {
  return readVoiceRecord(appState?.customVoice).voiceId !== null;
}
