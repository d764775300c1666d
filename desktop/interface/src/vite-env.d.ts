/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_TALVANE_LOCAL_API_URL?: string;
  readonly VITE_TALVANE_HOSTED_API_URL?: string;
  readonly VITE_TALVANE_WEB_SITE_URL?: string;
  readonly VITE_TALVANE_SUPABASE_URL?: string;
  readonly VITE_TALVANE_SUPABASE_PUBLISHABLE_KEY?: string;
}
