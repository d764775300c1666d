// What every microphone check shares: the refused permission states and the message that says
// where to allow the microphone, and the shell's permission commands.
export const BLOCKED_MESSAGE =
  "Microphone access is blocked. Enable the microphone for Talvane in your desktop's Sound settings";

export const isRefused = (state: string) => state === "denied" || state === "restricted";

export const PERMISSION_STATUS_COMMAND = "microphone_permission_status";
export const PERMISSION_CHECK_COMMAND = "plugin:macos-permissions|check_microphone_permission";
export const PERMISSION_REQUEST_COMMAND = "plugin:macos-permissions|request_microphone_permission";
