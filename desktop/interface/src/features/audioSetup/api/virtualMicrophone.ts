// The virtual microphone: its check, Refresh (the backend's device report wins) and installation.
import type { AppState } from "../../../shared/backend/appStateTypes";

export const CHECK_FAILED_MESSAGE = "Talvane could not check your virtual microphone. Try Refresh again.";
const NOT_DETECTED_MESSAGE = "Talvane Virtual Cable was not detected. Complete the installation, then click Refresh.";
const INSTALL_FAILED_MESSAGE = "Failed to install Talvane Virtual Cable";

export interface VirtualMicrophoneState {
  installed: boolean | null;
  message: string | null;
  installing: boolean;
}

export interface VirtualMicrophoneDeps {
  insideShell: boolean;
  invoke: (name: string) => Promise<unknown>;
  loadFreshAppState: () => Promise<AppState>;
  update: (change: Partial<VirtualMicrophoneState>) => void;
}

export async function checkVirtualMicrophone(deps: VirtualMicrophoneDeps): Promise<boolean> {
  if (!deps.insideShell) {
    deps.update({ installed: true });
    return true;
  }
  try {
    const installed = (await deps.invoke("check_virtual_microphone")) === true;
    deps.update(installed ? { installed, message: null } : { installed });
    return installed;
  } catch (error) {
    console.error("Failed to check audio setup:", error);
    deps.update({ installed: false, message: CHECK_FAILED_MESSAGE });
    return false;
  }
}

export async function refreshVirtualMicrophone(deps: VirtualMicrophoneDeps): Promise<boolean> {
  deps.update({ message: null });
  const [checked, state] = await Promise.all([
    checkVirtualMicrophone(deps),
    deps.loadFreshAppState().catch(() => null),
  ]);
  const reported = state?.audioDevices?.virtualAudioInstalled;
  if (typeof reported !== "boolean") return checked;
  deps.update(reported ? { installed: true, message: null } : { installed: false });
  return reported;
}

export async function installVirtualMicrophone(deps: VirtualMicrophoneDeps): Promise<void> {
  deps.update({ installing: true, message: null });
  try {
    const answer = await deps.invoke("install_virtual_microphone");
    const text = typeof answer === "string" ? answer : "";
    if (!(await refreshVirtualMicrophone(deps))) deps.update({ message: text || NOT_DETECTED_MESSAGE });
  } catch (error) {
    console.error("Talvane Virtual Cable installer failed:", error);
    const text = error instanceof Error ? error.message : String(error ?? "");
    deps.update({ message: text || INSTALL_FAILED_MESSAGE });
  } finally {
    deps.update({ installing: false });
  }
}
