// The start-up update check, the native installation behind "Install", and the opening of the
// installer from the required-update screen.
import { NO_DOWNLOAD, nextDownloadProgress, type DownloadEvent } from "./downloadProgress";
import { describeFailure, failureText, logUpdateEvent } from "./updateLog";
import type { NativeUpdate } from "./nativeUpdater";
import { installModeFor, installerUrl, type InstallerPlatform, type UpdatePolicy } from "./updatePolicy";
import { showUpdateAvailable, showUpdateError, showUpdateInfo, showUpdateLoading } from "./updateToasts";

export interface RequiredUpdate {
  policy: UpdatePolicy;
  nativeUpdate: NativeUpdate | null;
}

export interface UpdateDeps {
  isInsideShell: () => boolean;
  appVersion: () => Promise<string>;
  fetchPolicy: (version: string) => Promise<UpdatePolicy | null>;
  checkNativeUpdate: () => Promise<NativeUpdate | null>;
  downloadAndInstall: (onEvent: (event: DownloadEvent) => void) => Promise<void>;
  restart: () => Promise<void>;
  openInstaller: (url: string) => Promise<void>;
  webSiteUrl: string;
  installerPlatform: InstallerPlatform;
}

async function policyFor(deps: UpdateDeps): Promise<UpdatePolicy | null> {
  try {
    return await deps.fetchPolicy(await deps.appVersion());
  } catch {
    return null;
  }
}

export async function runUpdateCheck(deps: UpdateDeps, onRequired: (required: RequiredUpdate) => void) {
  if (!deps.isInsideShell()) return;
  try {
    const [policy, nativeUpdate] = await Promise.all([policyFor(deps), deps.checkNativeUpdate()]);
    if (!nativeUpdate) return;
    if (policy && (policy.policy.required || installModeFor(policy) === "installer-download")) {
      onRequired({ policy, nativeUpdate });
      return;
    }
    showUpdateAvailable({
      warning: policy?.policy.severity === "recommended",
      title: policy ? policy.policy.title : "Update available",
      description: policy ? policy.policy.message : `Install Talvane ${nativeUpdate.version}`,
      onInstall: () => void installNativeUpdate(deps, nativeUpdate),
    });
  } catch (failure) {
    console.error("Update check failed:", failure);
  }
}

export async function installNativeUpdate(deps: UpdateDeps, update: NativeUpdate) {
  const record = { required: false, update };
  logUpdateEvent("desktop_update_install_started", record);
  const title = "Installing update";
  const description = "Talvane will restart when the update is ready";
  showUpdateLoading(title, description);
  let progress = NO_DOWNLOAD;
  try {
    await deps.downloadAndInstall((event) => {
      progress = nextDownloadProgress(progress, event);
      showUpdateLoading(title, description, progress);
    });
    logUpdateEvent("desktop_update_install_completed", record);
    await deps.restart();
  } catch (failure) {
    logUpdateEvent("desktop_update_install_failed", { ...record, error: describeFailure(failure) });
    showUpdateError(
      "Update could not be installed",
      failureText(failure) || "Please check your connection and try again",
    );
  }
}

// True when the installer was opened; false lets the button work again.
export async function openRequiredInstaller(deps: UpdateDeps, required: RequiredUpdate): Promise<boolean> {
  const version = required.policy.version;
  const url = installerUrl(required.policy, deps.webSiteUrl, deps.installerPlatform);
  logUpdateEvent("required_update_installer_open_started", {
    version,
    installerUrl: url,
    policy: required.policy,
    nativeUpdate: required.nativeUpdate,
  });
  showUpdateLoading("Opening installer", "Run the downloaded installer to update Talvane");
  try {
    await deps.openInstaller(url);
    logUpdateEvent("required_update_installer_opened", { version, installerUrl: url });
    showUpdateInfo("Run the Talvane installer", "Run the installer, then reopen Talvane");
    return true;
  } catch (failure) {
    logUpdateEvent("required_update_installer_open_failed", {
      version,
      installerUrl: url,
      error: describeFailure(failure),
    });
    showUpdateError(
      "Installer could not be opened",
      `Download the installer from ${deps.webSiteUrl}/downloads and run it.`,
    );
    return false;
  }
}
