// Sign-in results that come back in the page address: from an e-mail link or a browser sign-in
// that returned to this page.
export const CONFIRMATION_FLOWS = ["signup", "email_confirmation", "email_change"];

export const isConfirmationFlow = (flow: string | null | undefined) => !!flow && CONFIRMATION_FLOWS.includes(flow);

export interface AddressResult {
  failure: string | null;
  flow: string | null;
  accessToken: string | null;
  refreshToken: string | null;
  code: string | null;
}

export function readAddress(location: { search: string; hash: string }): AddressResult {
  const query = new URLSearchParams(location.search);
  const fragment = new URLSearchParams(location.hash.replace(/^#/, ""));
  const either = (name: string) => fragment.get(name) || query.get(name) || null;
  return {
    failure: fragment.get("error_description") || fragment.get("error") || query.get("error_description") || query.get("error") || null,
    flow: query.get("flow") || either("type"),
    accessToken: either("access_token"),
    refreshToken: either("refresh_token"),
    code: query.get("code") || null,
  };
}

// Drops the query and the fragment, so tokens do not linger in the address or the history.
export function clearAddress() {
  window.history.replaceState(window.history.state, "", window.location.pathname);
}
