import { describe, expect, it, vi } from "vitest";
import { fetchUpdatePolicy, installModeFor, installerUrl, normalizeUpdatePolicy } from "./updatePolicy";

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

  it.each([
    [" 0.4.1 ", "https://site.test/downloads/Talvane_0.4.1_aarch64.pkg"],
    ["", "https://site.test/downloads/Talvane_0.2.8_aarch64.pkg"],
  ])("installer address for version %j", (version, url) => {
    const policy = { ...normalizeUpdatePolicy({ version: "x" })!, version };
    expect(installerUrl(policy, "https://site.test")).toBe(url);
  });
});

describe("update policy request", () => {
  const answer = (status: number, body = "") => vi.fn(async () => new Response(status === 204 ? null : body, { status }));

  it("asks for the running version, trimmed and encoded", async () => {
    const request = answer(200, JSON.stringify({ version: "0.3.0" }));
    expect((await fetchUpdatePolicy(request, " 0.2.8 beta "))?.version).toBe("0.3.0");
    expect(request).toHaveBeenCalledWith("/api/desktop/update-policy/darwin/aarch64/0.2.8%20beta", { method: "GET" });
  });

  it.each([
    ["204", answer(204)],
    ["404", answer(404, "missing")],
    ["a body that is not JSON", answer(200, "<html>")],
  ])("%s gives no policy", async (_name, request) => {
    expect(await fetchUpdatePolicy(request, "0.2.8")).toBeNull();
  });

  it("sends nothing for an empty version", async () => {
    const request = answer(200, "{}");
    expect(await fetchUpdatePolicy(request, "  ")).toBeNull();
    expect(request).not.toHaveBeenCalled();
  });

  it("fails on other statuses", async () => {
    await expect(fetchUpdatePolicy(answer(500, "boom"), "0.2.8")).rejects.toThrow("Update policy check failed (500)");
  });
});
