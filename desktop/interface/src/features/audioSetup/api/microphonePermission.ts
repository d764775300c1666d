// The microphone permission: its state at start and the check made before every session.
import {
  BLOCKED_MESSAGE,
  isRefused,
  PERMISSION_CHECK_COMMAND,
  PERMISSION_STATUS_COMMAND,
  requestShellGrant,
} from "../../../shared/microphone/microphoneAccess";

const NOT_REQUESTED = "Microphone permission could not be requested. Restart Talvane and try again";

export type PermissionState = "authorized" | "denied" | "restricted" | "notDetermined" | "unknown";

export interface PermissionDeps {
  insideShell: boolean;
  invoke: (name: string) => Promise<unknown>;
  // The page's own way to ask for a microphone outside the shell; absent when it has none.
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  wait?: (ms: number) => Promise<void>;
}

export async function permissionStatus(invoke: PermissionDeps["invoke"]): Promise<string> {
  try {
    const state = await invoke(PERMISSION_STATUS_COMMAND);
    return typeof state === "string" ? state : "unknown";
  } catch {
    return "unknown";
  }
}

const defaultWait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function ensureMicrophonePermission(deps: PermissionDeps): Promise<void> {
  if (!deps.insideShell) return ensureInPage(deps.getUserMedia);
  try {
    await ensureInShell(deps.invoke, deps.wait ?? defaultWait);
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if (text.includes("Microphone access is blocked")) throw error;
    throw new Error(NOT_REQUESTED, { cause: error });
  }
}

async function ensureInShell(invoke: PermissionDeps["invoke"], wait: (ms: number) => Promise<void>) {
  const first = await askStatus(invoke);
  if (first === "authorized") return;
  if (isRefused(first)) throw new Error(BLOCKED_MESSAGE);
  if ((await invoke(PERMISSION_CHECK_COMMAND)) === true) return;
  if (await requestShellGrant(invoke, wait)) return;
  const second = await askStatus(invoke);
  if (isRefused(second)) throw new Error(BLOCKED_MESSAGE);
  throw new Error(
    `Microphone access is blocked (${first} -> ${second}). Enable the microphone for Talvane in your desktop's Sound settings`,
  );
}

// Unlike the start-up read, a failing status command here is a failure to report.
async function askStatus(invoke: PermissionDeps["invoke"]): Promise<string> {
  const state = await invoke(PERMISSION_STATUS_COMMAND);
  return typeof state === "string" ? state : "unknown";
}

async function ensureInPage(getUserMedia: PermissionDeps["getUserMedia"]) {
  if (!getUserMedia) return;
  let stream: MediaStream;
  try {
    stream = await getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
  } catch (error) {
    const name = error instanceof Error ? error.name : "";
    if (name === "NotAllowedError" || name === "SecurityError") throw new Error(BLOCKED_MESSAGE, { cause: error });
    throw error;
  }
  for (const track of stream.getTracks()) track.stop();
}
