// The shell's updater and process commands, and the record of an update the updater found.
import { invoke } from "../../../shared/shell/shellBridge";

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

export async function downloadAndInstallUpdate(): Promise<void> {
  await invoke("plugin:updater|download_and_install");
}

export async function restartApp(): Promise<void> {
  await invoke("plugin:process|restart");
}

export async function appVersion(): Promise<string> {
  return text(await invoke("plugin:app|version"));
}
