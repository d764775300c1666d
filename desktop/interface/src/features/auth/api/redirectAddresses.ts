// Where the account service sends the user back: the product web site's pages inside the shell
// (they hand the tokens to the backend), this page's own origin in a browser.
import { config } from "../../../shared/config";
import { isInsideShell } from "../../../shared/shell/shellBridge";

function base(): string {
  const origin = window.location.origin;
  if (!isInsideShell() && /^https?:\/\//.test(origin)) return origin;
  return config.webSiteUrl;
}

export const redirectAddresses = () => ({
  confirmed: `${base()}/auth/confirmed/`,
  google: `${base()}/auth/callback/?flow=google`,
  reset: `${base()}/auth/reset/?flow=recovery`,
});
