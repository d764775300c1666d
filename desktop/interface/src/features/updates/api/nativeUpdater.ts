// The shell's updater and process commands, and the record of an update the updater found.
import { invoke, onShellEvent } from "../../../shared/shell/shellBridge";
import { readDownloadEvent, type DownloadEvent } from "./downloadProgress";

export interface NativeUpdate {
  version: string;
  date: string | null;
  body: string;
  rawJson: unknown;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export async function checkNativeUpdate(): Promise<NativeUpdate | null> {
  const found = await invoke<Record<string, unknown> | null>("plugin:updater|check");
  if (!found || typeof found !== "object") return null;
  return {
    version: text(found.version),
    date: typeof found.date === "string" ? found.date : null,
    body: text(found.body),
    rawJson: found.rawJson ?? null,
  };
}

// The shell reports the download while the command runs; `onEvent` hears each step.
export async function downloadAndInstallUpdate(onEvent: (event: DownloadEvent) => void): Promise<void> {
  const stop = onShellEvent("update-download", (detail) => {
    const event = readDownloadEvent(detail);
    if (event) onEvent(event);
  });
  try {
    await invoke("plugin:updater|download_and_install");
  } finally {
    stop();
  }
}

export async function restartApp(): Promise<void> {
  await invoke("plugin:process|restart");
}

export async function appVersion(): Promise<string> {
  return text(await invoke("plugin:app|version"));
}
