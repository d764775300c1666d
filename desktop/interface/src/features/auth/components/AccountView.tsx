// The account view of the signed-in frame: the e-mail, sign-out, and by sign-in provider the
// password change and the account deletion.
import { useState } from "react";
import type { AccountAnswer } from "../api/accountRequests";
import { ChangePasswordDialog } from "./ChangePasswordDialog";
import { DeleteAccountDialog } from "./DeleteAccountDialog";

export function AccountView(props: {
  email: string | null;
  provider: string;
  onBack: () => void;
  onLogOut: () => void;
  changePassword: (currentPassword: string, newPassword: string) => Promise<AccountAnswer>;
  deleteAccount: () => Promise<AccountAnswer>;
  onDeleted: (message: string) => void;
}) {
  const [dialog, setDialog] = useState<"password" | "delete" | null>(null);
  const deleteLink = (
    <button type="button" className="link danger-link" onClick={() => setDialog("delete")}>
      Delete account
    </button>
  );
  return (
    <section className="account-view" data-testid="account-view">
      <div className="account-top">
        <button type="button" className="icon-button" aria-label="Back to main" onClick={props.onBack}>
          ←
        </button>
        <div>
          <h1 className="screen-title">Account</h1>
          <p className="auth-line">Your sign-in and your Talvane account</p>
        </div>
      </div>
      <div className="account-row">
        <div>
          <p className="account-label">Account email:</p>
          <p className="account-email">{props.email || "Not signed in"}</p>
        </div>
        <button type="button" className="link underlined" onClick={props.onLogOut}>
          Log out
        </button>
      </div>
      {props.provider === "google" && (
        <div className="account-row column">
          <p className="auth-line">Your account uses Google sign-in. Password is managed by Google.</p>
          {deleteLink}
        </div>
      )}
      {props.provider === "email" && (
        <div className="account-row">
          <button type="button" className="link underlined" onClick={() => setDialog("password")}>
            Change password
          </button>
          {deleteLink}
        </div>
      )}
      <ChangePasswordDialog
        open={dialog === "password"}
        onOpenChange={(open) => setDialog(open ? "password" : null)}
        send={props.changePassword}
      />
      <DeleteAccountDialog
        open={dialog === "delete"}
        onOpenChange={(open) => setDialog(open ? "delete" : null)}
        send={props.deleteAccount}
        onDeleted={props.onDeleted}
      />
    </section>
  );
}
