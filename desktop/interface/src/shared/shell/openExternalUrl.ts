// Opens a page outside Talvane: through the shell inside it (the system browser), else by
// navigating. The window event lets the frame offer its "Refresh" toast.
import { invoke, isInsideShell } from "./shellBridge";

export const EXTERNAL_URL_OPENED_EVENT = "talvane:external-url-opened";

// Only web pages leave Talvane: a script or file address is refused here, before the shell, the
// new-window fallback or the browser's navigation could act on it.
function isWebAddress(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

export async function openExternalUrl(url: string, options: { notice?: boolean } = {}) {
  if (!isWebAddress(url)) throw new Error("Only http and https URLs can be opened externally");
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
