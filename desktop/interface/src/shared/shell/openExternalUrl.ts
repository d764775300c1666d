// Opens a page outside Talvane: through the shell inside it (the system browser), else by
// navigating. The window event lets the frame offer its "Refresh" toast.
import { invoke, isInsideShell } from "./shellBridge";

export const EXTERNAL_URL_OPENED_EVENT = "talvane:external-url-opened";

export async function openExternalUrl(url: string, options: { notice?: boolean } = {}) {
  if (options.notice !== false) {
    window.dispatchEvent(new CustomEvent(EXTERNAL_URL_OPENED_EVENT, { detail: { url } }));
  }
  if (!isInsideShell()) {
    window.location.assign(url);
    return;
  }
  try {
    await invoke("open_external_url", { url });
  } catch (failure) {
    // With "noopener" the browser hides whether the window opened, so cut the link by hand.
    const opened = window.open(url, "_blank");
    if (!opened) throw failure;
    opened.opener = null;
  }
}
