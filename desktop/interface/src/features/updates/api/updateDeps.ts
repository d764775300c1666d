// The update flow's dependencies as the running interface has them.
import { config } from "../../../shared/config";
import { runningPlatform } from "../../../shared/desktopPlatform";
import { openExternalUrl } from "../../../shared/shell/openExternalUrl";
import { isInsideShell } from "../../../shared/shell/shellBridge";
import { appVersion, checkNativeUpdate, downloadAndInstallUpdate, restartApp } from "./nativeUpdater";
import type { UpdateDeps } from "./updateFlow";
import { fetchUpdatePolicy, installerPlatformOf } from "./updatePolicy";

export function createUpdateDeps(request: (path: string, init?: RequestInit) => Promise<Response>): UpdateDeps {
  return {
    isInsideShell,
    appVersion,
    fetchPolicy: (version) => fetchUpdatePolicy(request, version, runningPlatform),
    checkNativeUpdate,
    downloadAndInstall: downloadAndInstallUpdate,
    restart: restartApp,
    openInstaller: (url) => openExternalUrl(url, { notice: false }),
    webSiteUrl: config.webSiteUrl,
    installerPlatform: installerPlatformOf(runningPlatform),
  };
}
