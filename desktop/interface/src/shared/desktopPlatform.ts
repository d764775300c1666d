// The platform this interface runs on, named as the hosted service names it ("linux-x86_64"). It
// is read from the web view's user agent ("X11; Linux x86_64", "Macintosh; Intel Mac OS X ..."):
// a Mac build is the Apple-silicon one, whatever its user agent claims.
export interface DesktopPlatform {
  system: "linux" | "darwin";
  arch: "x86_64" | "aarch64";
}

export function desktopPlatformOf(userAgent: string): DesktopPlatform {
  if (/Macintosh|Mac OS X/.test(userAgent)) return { system: "darwin", arch: "aarch64" };
  return { system: "linux", arch: /aarch64|arm64/i.test(userAgent) ? "aarch64" : "x86_64" };
}

export function desktopPlatformName(platform: DesktopPlatform): string {
  return `${platform.system}-${platform.arch}`;
}

export function updatePolicyPath(platform: DesktopPlatform, version: string): string {
  return `/api/desktop/update-policy/${platform.system}/${platform.arch}/${encodeURIComponent(version)}`;
}

export const runningPlatform: DesktopPlatform = desktopPlatformOf(globalThis.navigator?.userAgent ?? "");
