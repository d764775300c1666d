// What every microphone check shares: the refused permission states and the message that says
// where to allow the microphone, and the shell's permission commands.
export const BLOCKED_MESSAGE =
  "Microphone access is blocked. Enable the microphone for Talvane in your desktop's Sound settings";

export const isRefused = (state: string) => state === "denied" || state === "restricted";

export const PERMISSION_STATUS_COMMAND = "microphone_permission_status";
export const PERMISSION_CHECK_COMMAND = "plugin:macos-permissions|check_microphone_permission";
export const PERMISSION_REQUEST_COMMAND = "plugin:macos-permissions|request_microphone_permission";

const PROMPT_CHECKS = 20;
const PROMPT_CHECK_GAP_MS = 250;

// Asks the shell for the permission and gives the user's answer about five seconds to arrive:
// true once the shell reports the grant.
export async function requestShellGrant(
  invoke: (name: string) => Promise<unknown>,
  wait: (ms: number) => Promise<void>,
): Promise<boolean> {
  await invoke(PERMISSION_REQUEST_COMMAND);
  for (let check = 0; check < PROMPT_CHECKS; check += 1) {
    if (check > 0) await wait(PROMPT_CHECK_GAP_MS);
    if ((await invoke(PERMISSION_CHECK_COMMAND)) === true) return true;
  }
  return false;
}
