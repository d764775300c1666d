// Build settings of the interface. Each can be overridden at build time through Vite's
// environment (VITE_TALVANE_*), so a build for the local stand-in services needs no code change.
// The version is package.json's, read at build time (only that field enters the bundle).
import { version } from "../../package.json";
import { desktopPlatformName, runningPlatform } from "./desktopPlatform";

const env = import.meta.env;

function setting(value: string | undefined, fallback: string): string {
  const text = (value ?? "").trim();
  return (text || fallback).replace(/\/+$/, "");
}

export interface Config {
  localApiBaseUrl: string;
  hostedApiBaseUrl: string;
  webSiteUrl: string;
  supabaseUrl: string;
  supabasePublishableKey: string;
  readonly interfaceVersion: string;
  readonly desktopPlatform: string;
}

export const config: Config = {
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
  desktopPlatform: desktopPlatformName(runningPlatform),
};

// The services a run against local stand-ins names at run time, through the shell: they replace
// the built-in ones before anything is asked of them.
export interface ServiceAddresses {
  supabaseUrl?: string;
  supabasePublishableKey?: string;
  hostedApiUrl?: string;
  webSiteUrl?: string;
}

export function applyServiceAddresses(addresses: ServiceAddresses) {
  config.supabaseUrl = setting(addresses.supabaseUrl, config.supabaseUrl);
  config.supabasePublishableKey = setting(addresses.supabasePublishableKey, config.supabasePublishableKey);
  config.hostedApiBaseUrl = setting(addresses.hostedApiUrl, config.hostedApiBaseUrl);
  config.webSiteUrl = setting(addresses.webSiteUrl, config.webSiteUrl);
}
