import type { CheckEmailKind } from "../state/authFrame";

const TEXTS: Record<CheckEmailKind, string> = {
  reset: "If this email can receive password reset instructions, we sent them. Check your inbox and spam folder.",
  signup: "If this email can receive a confirmation link, we sent one. Confirm your account, then sign in.",
};

export function CheckEmailScreen(props: { kind: CheckEmailKind; onBack: () => void }) {
  return (
    <main className="auth-screen" data-fit-scroll-container="" data-testid="check-email-screen">
      <div className="auth-column">
        <div className="auth-heading">
          <h1 className="screen-title">Check your email</h1>
          <p className="auth-line">{TEXTS[props.kind]}</p>
        </div>
        <button type="button" className="button secondary" autoFocus onClick={props.onBack}>
          Back to sign in
        </button>
      </div>
    </main>
  );
}
