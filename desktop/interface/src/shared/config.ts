// Build settings of the interface. Each can be overridden at build time through Vite's
// environment (VITE_TALVANE_*), so a build for the local stand-in services needs no code change.
// The version is package.json's, read at build time (only that field enters the bundle).
import { version } from "../../package.json";

const env = import.meta.env;

function setting(value: string | undefined, fallback: string): string {
  const text = (value ?? "").trim();
  return (text || fallback).replace(/\/+$/, "");
}

export const config = {
  localApiBaseUrl: setting(env.VITE_TALVANE_LOCAL_API_URL, "http://127.0.0.1:8790"),
  hostedApiBaseUrl: setting(env.VITE_TALVANE_HOSTED_API_URL, "https://api.talvane.app"),
  webSiteUrl: setting(env.VITE_TALVANE_WEB_SITE_URL, "https://talvane.app"),
  supabaseUrl: setting(env.VITE_TALVANE_SUPABASE_URL, "https://auth.talvane.app"),
  // The publishable (client-side) key is public by design; the default is a stand-in of the same form.
  supabasePublishableKey: setting(
    env.VITE_TALVANE_SUPABASE_PUBLISHABLE_KEY,
    "sb_publishable_talvaneDesktopInterfaceKey00000",
  ),
  interfaceVersion: version,
  desktopPlatform: "darwin-aarch64",
} as const;
