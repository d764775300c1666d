import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NativeUpdate } from "./nativeUpdater";
import { installNativeUpdate, openRequiredInstaller, runUpdateCheck, type UpdateDeps } from "./updateFlow";
import { normalizeUpdatePolicy } from "./updatePolicy";
import * as toasts from "./updateToasts";

vi.mock("./updateToasts", () => ({
  showUpdateAvailable: vi.fn(),
  showUpdateLoading: vi.fn(),
  showUpdateInfo: vi.fn(),
  showUpdateError: vi.fn(),
}));

const update: NativeUpdate = { version: "0.3.0", date: null, body: "Fixes", rawJson: { version: "0.3.0" } };

function deps(change: Partial<UpdateDeps> = {}): UpdateDeps {
  return {
    isInsideShell: () => true,
    appVersion: vi.fn(async () => "0.2.8"),
    fetchPolicy: vi.fn(async () => null),
    checkNativeUpdate: vi.fn(async () => update),
    downloadAndInstall: vi.fn(async () => undefined),
    restart: vi.fn(async () => undefined),
    openInstaller: vi.fn(async () => undefined),
    webSiteUrl: "https://site.test",
    installerPlatform: { system: "linux", debianArch: "amd64" },
    ...change,
  };
}

const policy = (fields: Record<string, unknown>) => async () => normalizeUpdatePolicy({ version: "0.3.0", ...fields });

let info: { mock: { calls: unknown[][] } };
beforeEach(() => {
  vi.clearAllMocks();
  info = vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("update check", () => {
  it.each([
    // [name, deps change, toast warning, title, description]
    ["no policy", {}, false, "Update available", "Install Talvane 0.3.0"],
    ["a failed policy request", { fetchPolicy: async () => Promise.reject(new Error("Update policy check failed (500)")) }, false, "Update available", "Install Talvane 0.3.0"],
    ["a failed version request", { appVersion: async () => Promise.reject(new Error("no")) }, false, "Update available", "Install Talvane 0.3.0"],
    ["an optional policy", { fetchPolicy: policy({ policy: { title: "New", message: "Try it" } }) }, false, "New", "Try it"],
    ["a recommended policy", { fetchPolicy: policy({ policy: { severity: "recommended" } }) }, true, "Update available", "A newer Talvane version is ready to install."],
  ])("%s offers the toast", async (_name, change, warning, title, description) => {
    const onRequired = vi.fn();
    await runUpdateCheck(deps(change), onRequired);
    expect(onRequired).not.toHaveBeenCalled();
    expect(toasts.showUpdateAvailable).toHaveBeenCalledWith(expect.objectContaining({ warning, title, description }));
  });

  it.each([
    ["a required severity", { severity: "required" }],
    ["an optional severity marked required", { severity: "optional", required: true }],
  ])("%s shows the required-update screen", async (_name, fields) => {
    const onRequired = vi.fn();
    await runUpdateCheck(deps({ fetchPolicy: policy({ policy: fields }) }), onRequired);
    expect(onRequired).toHaveBeenCalledWith(expect.objectContaining({ nativeUpdate: update }));
    expect(onRequired.mock.calls[0][0].policy.policy.required).toBe(true);
    expect(toasts.showUpdateAvailable).not.toHaveBeenCalled();
  });

  it.each([
    ["no native update", { checkNativeUpdate: async (): Promise<NativeUpdate | null> => null, fetchPolicy: policy({ policy: { severity: "required" } }) }],
    ["a failed updater check", { checkNativeUpdate: async () => Promise.reject(new Error("offline")) }],
  ])("%s shows nothing", async (_name, change) => {
    const onRequired = vi.fn();
    await runUpdateCheck(deps(change), onRequired);
    expect(onRequired).not.toHaveBeenCalled();
    expect(toasts.showUpdateAvailable).not.toHaveBeenCalled();
  });

  it("logs a failed updater check", async () => {
    await runUpdateCheck(deps({ checkNativeUpdate: async () => Promise.reject(new Error("offline")) }), vi.fn());
    expect(console.error).toHaveBeenCalledWith("Update check failed:", expect.any(Error));
  });

  it("asks nothing outside the desktop shell", async () => {
    const outside = deps({ isInsideShell: () => false });
    await runUpdateCheck(outside, vi.fn());
    expect(outside.checkNativeUpdate).not.toHaveBeenCalled();
    expect(outside.fetchPolicy).not.toHaveBeenCalled();
  });

  it("Install in the toast runs the installation", async () => {
    const d = deps();
    await runUpdateCheck(d, vi.fn());
    vi.mocked(toasts.showUpdateAvailable).mock.calls[0][0].onInstall();
    await vi.waitFor(() => expect(d.restart).toHaveBeenCalled());
  });
});

describe("native installation", () => {
  it("installs, logs and restarts", async () => {
    const d = deps();
    await installNativeUpdate(d, update);
    expect(toasts.showUpdateLoading).toHaveBeenCalledWith("Installing update", "Talvane will restart when the update is ready");
    expect(info.mock.calls).toEqual([
      ["desktop_update_install_started", { required: false, update }],
      ["desktop_update_install_completed", { required: false, update }],
    ]);
    expect(d.restart).toHaveBeenCalled();
  });

  it("shows the download's progress in the installing toast", async () => {
    const progressSeen: unknown[] = [];
    vi.mocked(toasts.showUpdateLoading).mockImplementation((_title, _description, progress) => {
      progressSeen.push(progress);
    });
    const d = deps({
      downloadAndInstall: async (onEvent) => {
        onEvent({ event: "started", downloaded: 0, contentLength: 2_000_000 });
        onEvent({ event: "progress", downloaded: 500_000, contentLength: 2_000_000 });
        onEvent({ event: "finished", downloaded: 2_000_000, contentLength: 2_000_000 });
      },
    });
    await installNativeUpdate(d, update);
    expect(vi.mocked(toasts.showUpdateLoading).mock.calls.every(([title, description]) => title === "Installing update" && description === "Talvane will restart when the update is ready")).toBe(true);
    expect(progressSeen).toEqual([
      undefined,
      { downloaded: 0, total: 2_000_000, finished: false },
      { downloaded: 500_000, total: 2_000_000, finished: false },
      { downloaded: 2_000_000, total: 2_000_000, finished: true },
    ]);
    expect(d.restart).toHaveBeenCalled();
  });

  it.each([
    ["an install error", { downloadAndInstall: async () => Promise.reject(new Error("The update's signature is not valid")) }, "The update's signature is not valid", { name: "Error", message: "The update's signature is not valid" }],
    ["a restart error", { restart: async () => Promise.reject("Restart failed") }, "Restart failed", { name: "string", message: "Restart failed" }],
    ["a failure without text", { downloadAndInstall: async () => Promise.reject(undefined) }, "Please check your connection and try again", { name: "undefined", message: "Unknown updater error" }],
  ])("%s shows the error toast and logs it", async (_name, change, description, error) => {
    await installNativeUpdate(deps(change), update);
    expect(toasts.showUpdateError).toHaveBeenCalledWith("Update could not be installed", description);
    const failed = info.mock.calls.find(([event]) => event === "desktop_update_install_failed");
    expect(failed?.[1]).toMatchObject({ required: false, update, error });
  });
});

describe("installer download", () => {
  const required = { policy: normalizeUpdatePolicy({ version: " 0.5.0 ", policy: { severity: "required" } })!, nativeUpdate: update };
  const url = "https://site.test/downloads/talvane_0.5.0_amd64.deb";

  it("opens the installer and says what to do next", async () => {
    const d = deps();
    expect(await openRequiredInstaller(d, required)).toBe(true);
    expect(d.openInstaller).toHaveBeenCalledWith(url);
    expect(toasts.showUpdateLoading).toHaveBeenCalledWith("Opening installer", "Run the downloaded installer to update Talvane");
    expect(toasts.showUpdateInfo).toHaveBeenCalledWith("Run the Talvane installer", "Run the installer, then reopen Talvane");
    expect(info.mock.calls.map(([event]) => event)).toEqual(["required_update_installer_open_started", "required_update_installer_opened"]);
    expect(info.mock.calls[0][1]).toEqual({ version: "0.5.0", installerUrl: url, policy: required.policy, nativeUpdate: update });
  });

  it("reports an installer that cannot be opened", async () => {
    const d = deps({ openInstaller: async () => Promise.reject(new Error("no browser")) });
    expect(await openRequiredInstaller(d, required)).toBe(false);
    expect(toasts.showUpdateError).toHaveBeenCalledWith("Installer could not be opened", expect.stringContaining("https://site.test/downloads"));
    expect(info.mock.calls.at(-1)).toEqual([
      "required_update_installer_open_failed",
      { version: "0.5.0", installerUrl: url, error: expect.objectContaining({ name: "Error", message: "no browser" }) },
    ]);
  });
});
