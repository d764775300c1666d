import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { UpdateDeps } from "../api/updateFlow";
import { normalizeUpdatePolicy } from "../api/updatePolicy";
import { RequiredUpdateScreen } from "./RequiredUpdateScreen";

vi.mock("../api/updateToasts", () => ({
  showUpdateAvailable: vi.fn(),
  showUpdateLoading: vi.fn(),
  showUpdateInfo: vi.fn(),
  showUpdateError: vi.fn(),
}));

function setup(openInstaller: UpdateDeps["openInstaller"], notes = "") {
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  const deps = {
    openInstaller: vi.fn(openInstaller),
    webSiteUrl: "https://site.test",
    installerPlatform: { system: "linux", debianArch: "amd64" },
  } as unknown as UpdateDeps;
  const policy = normalizeUpdatePolicy({ version: "0.5.0", notes, policy: { severity: "required", title: "Update Talvane", message: "This version is no longer supported." } })!;
  render(<RequiredUpdateScreen required={{ policy, nativeUpdate: null }} deps={deps} />);
  return deps;
}

const button = () => document.querySelector("button") as HTMLButtonElement;

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("required-update screen", () => {
  it("shows the policy and the installer address", () => {
    setup(async () => undefined);
    expect(screen.getByText("Update Talvane").tagName).toBe("H1");
    expect(screen.getByText("This version is no longer supported.")).toBeTruthy();
    expect(screen.getByText("Talvane 0.5.0")).toBeTruthy();
    expect(screen.getByText("This update includes the latest Talvane fixes and improvements.")).toBeTruthy();
    expect(screen.getByText("Run the installer, then reopen Talvane")).toBeTruthy();
    expect(button().textContent).toBe("Download installer");
    expect(screen.getByText("https://site.test/downloads/talvane_0.5.0_amd64.deb").tagName).toBe("A");
  });

  it("keeps the button disabled once the installer opened", async () => {
    const deps = setup(async () => undefined, "Security fixes");
    expect(screen.getByText("Security fixes")).toBeTruthy();
    await act(async () => fireEvent.click(button()));
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    expect(deps.openInstaller).toHaveBeenCalledTimes(1);
  });

  it("lets the button work again when the installer could not be opened", async () => {
    const deps = setup(async () => Promise.reject(new Error("no browser")));
    await act(async () => fireEvent.click(button()));
    expect(button().disabled).toBe(false);
    await act(async () => fireEvent.click(button()));
    expect(deps.openInstaller).toHaveBeenCalledTimes(2);
  });
});
