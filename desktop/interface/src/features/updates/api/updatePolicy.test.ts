import { describe, expect, it, vi } from "vitest";
import { version } from "../../../../package.json";
import { fetchUpdatePolicy, installModeFor, installerPlatformOf, installerUrl, normalizeUpdatePolicy } from "./updatePolicy";

describe("update policy", () => {
  it.each([
    ["not an object", "0.3.0", null],
    ["a list", [{ version: "0.3.0" }], null],
    ["no version", {}, null],
    ["a blank version", { version: "   " }, null],
    ["a version that is no text", { version: 3 }, null],
  ])("%s gives no policy", (_name, body, expected) => {
    expect(normalizeUpdatePolicy(body)).toBe(expected);
  });

  it.each([
    // [policy field, severity, required, install mode]
    [undefined, "optional", false, "native-updater"],
    ["not an object", "optional", false, "native-updater"],
    [{ severity: "required" }, "required", true, "installer-download"],
    [{ severity: "recommended" }, "recommended", false, "native-updater"],
    [{ severity: "optional" }, "optional", false, "native-updater"],
    [{ severity: "urgent" }, "optional", false, "native-updater"],
    [{ severity: "REQUIRED" }, "optional", false, "native-updater"],
    [{ severity: "optional", required: true }, "required", true, "installer-download"],
    [{ severity: "recommended", required: true }, "required", true, "installer-download"],
    [{ required: "true" }, "optional", false, "native-updater"],
  ])("policy %j is %s (required %s, %s)", (policy, severity, required, mode) => {
    const normalized = normalizeUpdatePolicy({ version: "0.3.0", policy });
    expect(normalized?.policy.severity).toBe(severity);
    expect(normalized?.policy.required).toBe(required);
    expect(normalized && installModeFor(normalized)).toBe(mode);
  });

  it("trims texts and fills in the standard title and message", () => {
    expect(
      normalizeUpdatePolicy({ version: " 0.3.0 ", notes: " Fixes ", pubDate: " 2025-01-02 ", policy: { title: "  ", min_supported_version: " 0.2.0 " } }),
    ).toEqual({
      version: "0.3.0",
      notes: "Fixes",
      pubDate: "2025-01-02",
      policy: {
        severity: "optional",
        required: false,
        title: "Update available",
        message: "A newer Talvane version is ready to install.",
        minSupportedVersion: "0.2.0",
      },
    });
    const both = normalizeUpdatePolicy({
      version: "1",
      pub_date: "snake",
      pubDate: "camel",
      policy: { title: " Now ", message: " Please ", minSupportedVersion: "0.1" },
    });
    expect(both?.pubDate).toBe("snake");
    expect(both?.policy).toMatchObject({ title: "Now", message: "Please", minSupportedVersion: "0.1" });
    expect(normalizeUpdatePolicy({ version: "1" })?.pubDate).toBeNull();
  });

  const linux = { system: "linux", debianArch: "amd64" } as const;
  it.each([
    [" 0.4.1 ", linux, "https://site.test/downloads/talvane_0.4.1_amd64.deb"],
    [" 0.4.1 ", { system: "linux", debianArch: "arm64" } as const, "https://site.test/downloads/talvane_0.4.1_arm64.deb"],
    [" 0.4.1 ", { system: "macos" } as const, "https://site.test/downloads/Talvane_0.4.1_aarch64.pkg"],
    // A policy without a version: the running one's.
    ["", linux, `https://site.test/downloads/talvane_${version}_amd64.deb`],
  ])("installer address for version %j on %j", (policyVersion, platform, url) => {
    const policy = { ...normalizeUpdatePolicy({ version: "x" })!, version: policyVersion };
    expect(installerUrl(policy, "https://site.test", platform)).toBe(url);
  });

  it.each([
    [{ system: "linux", arch: "x86_64" } as const, { system: "linux", debianArch: "amd64" }],
    [{ system: "linux", arch: "aarch64" } as const, { system: "linux", debianArch: "arm64" }],
    [{ system: "darwin", arch: "aarch64" } as const, { system: "macos" }],
  ])("the installer for %j", (desktop, platform) => {
    expect(installerPlatformOf(desktop)).toEqual(platform);
  });
});

describe("update policy request", () => {
  const linuxDesktop = { system: "linux", arch: "x86_64" } as const;
  const answer = (status: number, body = "") => vi.fn(async () => new Response(status === 204 ? null : body, { status }));

  it("asks for the running version, trimmed and encoded", async () => {
    const request = answer(200, JSON.stringify({ version: "0.3.0" }));
    expect((await fetchUpdatePolicy(request, " 0.2.8 beta ", linuxDesktop))?.version).toBe("0.3.0");
    expect(request).toHaveBeenCalledWith("/api/desktop/update-policy/linux/x86_64/0.2.8%20beta", { method: "GET" });
  });

  it.each([
    ["204", answer(204)],
    ["404", answer(404, "missing")],
    ["a body that is not JSON", answer(200, "<html>")],
  ])("%s gives no policy", async (_name, request) => {
    expect(await fetchUpdatePolicy(request, "0.2.8", linuxDesktop)).toBeNull();
  });

  it("sends nothing for an empty version", async () => {
    const request = answer(200, "{}");
    expect(await fetchUpdatePolicy(request, "  ", linuxDesktop)).toBeNull();
    expect(request).not.toHaveBeenCalled();
  });

  it("fails on other statuses", async () => {
    await expect(fetchUpdatePolicy(answer(500, "boom"), "0.2.8", linuxDesktop)).rejects.toThrow("Update policy check failed (500)");
  });
});
