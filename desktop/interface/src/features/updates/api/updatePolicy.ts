// The hosted service's word on how urgent an update is, read leniently: anything it leaves out
// or gets wrong falls back to an optional update with the standard texts.
import { config } from "../../../shared/config";
import { type DesktopPlatform, updatePolicyPath } from "../../../shared/desktopPlatform";

export type UpdateSeverity = "required" | "recommended" | "optional";

export interface UpdatePolicy {
  version: string;
  notes: string;
  pubDate: string | null;
  policy: {
    severity: UpdateSeverity;
    required: boolean;
    title: string;
    message: string;
    minSupportedVersion: string | null;
  };
}

export type InstallMode = "installer-download" | "native-updater";

export const DEFAULT_UPDATE_TITLE = "Update available";
export const DEFAULT_UPDATE_MESSAGE = "A newer Talvane version is ready to install.";
// The running version stands in for a policy without one.
export const FALLBACK_INSTALLER_VERSION = config.interfaceVersion;

// What a person installs by hand: on Linux the Debian package for the machine's architecture, on
// a Mac the macOS package.
export type InstallerPlatform = { system: "linux"; debianArch: "amd64" | "arm64" } | { system: "macos" };

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function trimmedOrNull(...values: unknown[]): string | null {
  for (const value of values) {
    if (typeof value === "string") return value.trim();
  }
  return null;
}

export function normalizeUpdatePolicy(body: unknown): UpdatePolicy | null {
  if (!isObject(body)) return null;
  const version = trimmed(body.version);
  if (!version) return null;
  const raw = isObject(body.policy) ? body.policy : {};
  const stated = raw.severity;
  const known: UpdateSeverity =
    stated === "required" || stated === "recommended" || stated === "optional" ? stated : "optional";
  const required = known === "required" || raw.required === true;
  return {
    version,
    notes: trimmed(body.notes),
    pubDate: trimmedOrNull(body.pub_date, body.pubDate),
    policy: {
      severity: required ? "required" : known,
      required,
      title: trimmed(raw.title) || DEFAULT_UPDATE_TITLE,
      message: trimmed(raw.message) || DEFAULT_UPDATE_MESSAGE,
      minSupportedVersion: trimmedOrNull(raw.min_supported_version, raw.minSupportedVersion),
    },
  };
}

export function installModeFor(policy: UpdatePolicy): InstallMode {
  return policy.policy.severity === "required" ? "installer-download" : "native-updater";
}

export function installerPlatformOf(platform: DesktopPlatform): InstallerPlatform {
  if (platform.system === "darwin") return { system: "macos" };
  return { system: "linux", debianArch: platform.arch === "aarch64" ? "arm64" : "amd64" };
}

export function installerUrl(policy: UpdatePolicy, webSiteUrl: string, platform: InstallerPlatform): string {
  const version = policy.version.trim() || FALLBACK_INSTALLER_VERSION;
  if (platform.system === "macos") return `${webSiteUrl}/downloads/Talvane_${version}_aarch64.pkg`;
  return `${webSiteUrl}/downloads/talvane_${version}_${platform.debianArch}.deb`;
}

// The hosted request; 204 and 404 mean no policy, other failures are thrown.
export async function fetchUpdatePolicy(
  request: (path: string, init?: RequestInit) => Promise<Response>,
  runningVersion: string,
  platform: DesktopPlatform,
): Promise<UpdatePolicy | null> {
  const version = runningVersion.trim();
  if (!version) return null;
  const response = await request(updatePolicyPath(platform, version), { method: "GET" });
  if (response.status === 204 || response.status === 404) return null;
  if (!response.ok) throw new Error(`Update policy check failed (${response.status})`);
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    return null;
  }
  return normalizeUpdatePolicy(body);
}
