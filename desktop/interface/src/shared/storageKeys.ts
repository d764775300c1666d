// What the interface keeps in the web view's local storage.
export const ACCOUNT_DELETED_MESSAGE_KEY = "talvane_account_deleted_message_v2";
const OLD_ACCOUNT_DELETED_MESSAGE_KEY = "talvane_account_deleted_message";

export const onboardingCompletedKey = (userId: string) => `talvane_onboarding_completed_v1:${userId}`;
export const broadcastConfirmHiddenKey = (userId: string) => `talvane_broadcast_confirm_hidden_v1:${userId}`;

function safely(action: () => void) {
  try {
    action();
  } catch {
    // storage can be unavailable (private mode, quota); nothing to keep then
  }
}

export function removeAccountDeletedMessage() {
  safely(() => {
    localStorage.removeItem(ACCOUNT_DELETED_MESSAGE_KEY);
    localStorage.removeItem(OLD_ACCOUNT_DELETED_MESSAGE_KEY);
  });
}

// Kept for the next start, which shows it once more.
export function storeAccountDeletedMessage(message: string) {
  safely(() => {
    localStorage.setItem(ACCOUNT_DELETED_MESSAGE_KEY, message);
    localStorage.removeItem(OLD_ACCOUNT_DELETED_MESSAGE_KEY);
  });
}

// Read once at start, then forgotten.
export function takeAccountDeletedMessage(): string | null {
  let message: string | null = null;
  safely(() => {
    message = localStorage.getItem(ACCOUNT_DELETED_MESSAGE_KEY);
  });
  removeAccountDeletedMessage();
  return message;
}

function isAuthClientKey(name: string): boolean {
  const lower = name.toLowerCase();
  return name.startsWith("sb-") || lower.includes("supabase") || lower.includes("gotrue") || lower.includes("auth-token");
}

// Removes the auth client's persisted session from both storages.
export function sweepAuthClientKeys() {
  for (const storage of [() => localStorage, () => sessionStorage]) {
    safely(() => {
      const area = storage();
      const names: string[] = [];
      for (let i = 0; i < area.length; i += 1) {
        const name = area.key(i);
        if (name !== null && isAuthClientKey(name)) names.push(name);
      }
      for (const name of names) area.removeItem(name);
    });
  }
}
