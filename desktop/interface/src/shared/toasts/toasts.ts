// The toasts every screen raises. Two have fixed identities so that a newer one replaces the
// older, and they stay until dismissed.
import { toast } from "sonner";
import { config } from "../config";

export const EXTERNAL_ACTION_TOAST_ID = "talvane-external-action";
export const UPDATE_AVAILABLE_TOAST_ID = "talvane-update-available";

const SECRET_NAME = /secret_key|api_key/i;
const UNAVAILABLE_TITLE = "Translation service is temporarily unavailable";

// A failure title must never show the name of a configuration secret.
export function safeFailureTitle(title: string): string {
  return SECRET_NAME.test(title) ? UNAVAILABLE_TITLE : title;
}

// Confirmations appear after the current step has finished.
export function showSuccess(title: string, description = "Talvane is up to date") {
  setTimeout(() => toast.success(title, { description }), 0);
}

// Settings and session-start failures.
export function showActionError(title: string, description = "Please try again or refresh Talvane") {
  toast.error(safeFailureTitle(title), { description });
}

export function showError(title: string, description?: string) {
  toast.error(title, { description });
}

export function showInfo(title: string, description?: string) {
  toast.info(title, { description });
}

export function showWarning(title: string, description?: string) {
  toast.warning(title, { description });
}

export function dismissToast(id: string) {
  toast.dismiss(id);
}

// The external-action toast's texts, chosen by the page that was opened.
export function externalActionTexts(url: string): { title: string; description: string } {
  if (isSignInUrl(url)) {
    return {
      title: "Continue sign-in in your browser",
      description: "We opened the secure sign-in page outside Talvane. Return here when it finishes.",
    };
  }
  return { title: "Continue in your browser", description: "Return to Talvane when the external action is finished." };
}

function isSignInUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.hostname === "accounts.google.com") return true;
  const authBase = `${config.supabaseUrl}/auth/`;
  return url.startsWith(authBase);
}

export function showExternalActionToast(url: string, onRefresh: () => void) {
  const { title, description } = externalActionTexts(url);
  toast.info(title, {
    id: EXTERNAL_ACTION_TOAST_ID,
    description,
    duration: Number.POSITIVE_INFINITY,
    closeButton: true,
    action: { label: "Refresh", onClick: onRefresh },
  });
}
