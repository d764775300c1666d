// The voice creator's microphone check. Inside the shell it asks the shell for the permission
// and waits for the user's answer; only a refusal stops it, since the recording itself shows
// whether the microphone works.
import {
  BLOCKED_MESSAGE,
  isRefused,
  PERMISSION_CHECK_COMMAND,
  PERMISSION_STATUS_COMMAND,
  requestShellGrant,
} from "../../../shared/microphone/microphoneAccess";

export const NOT_AVAILABLE = "Microphone recording is not available in this environment";

export interface MicrophoneCheckDeps {
  insideShell: boolean;
  invoke: (name: string) => Promise<unknown>;
  canCapture: boolean;
  wait: (ms: number) => Promise<void>;
}

class Refused extends Error {}

async function refuseWhenBlocked(invoke: MicrophoneCheckDeps["invoke"]) {
  const state = await invoke(PERMISSION_STATUS_COMMAND);
  if (typeof state === "string" && isRefused(state)) throw new Refused(BLOCKED_MESSAGE);
}

// True once the shell reports a grant.
async function shellGrant({ invoke, wait }: MicrophoneCheckDeps): Promise<boolean> {
  try {
    if ((await invoke(PERMISSION_CHECK_COMMAND)) === true) return true;
    await refuseWhenBlocked(invoke);
    if (await requestShellGrant(invoke, wait)) return true;
    await refuseWhenBlocked(invoke);
  } catch (error) {
    if (error instanceof Refused) throw new Error(error.message, { cause: error });
  }
  return false;
}

export async function checkMicrophone(deps: MicrophoneCheckDeps): Promise<void> {
  const granted = deps.insideShell && (await shellGrant(deps));
  if (!granted && !deps.canCapture) throw new Error(NOT_AVAILABLE);
}
