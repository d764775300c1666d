import { describe, expect, it } from "vitest";
import { desktopPlatformName, desktopPlatformOf, updatePolicyPath } from "./desktopPlatform";

describe("the desktop platform", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "linux-x86_64"],
    ["Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "linux-aarch64"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "darwin-aarch64"],
    ["", "linux-x86_64"],
  ])("reads %s as %s", (userAgent, name) => {
    expect(desktopPlatformName(desktopPlatformOf(userAgent))).toBe(name);
  });

  it("names the platform and the encoded version in the update-policy address", () => {
    expect(updatePolicyPath({ system: "linux", arch: "x86_64" }, "0.2.8 beta")).toBe(
      "/api/desktop/update-policy/linux/x86_64/0.2.8%20beta",
    );
  });
});
