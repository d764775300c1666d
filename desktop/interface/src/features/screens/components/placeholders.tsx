// Screens that arrive with their own changes; until then each shows its name so the frame's
// choice between them can be seen and tested.
import type { ReactNode } from "react";

function Placeholder(props: { name: string; testId: string; children?: ReactNode; fit?: boolean }) {
  return (
    <section
      className="placeholder-screen"
      data-testid={props.testId}
      {...(props.fit ? { "data-fit-scroll-container": "" } : {})}
    >
      <h1 className="screen-title">{props.name}</h1>
      {props.children}
    </section>
  );
}

export function SignInScreen(props: { message: string | null }) {
  return (
    <Placeholder name="Sign in to Talvane" testId="sign-in-screen" fit>
      {props.message && <p className="alert error">{props.message}</p>}
    </Placeholder>
  );
}

export const CheckEmailScreen = () => <Placeholder name="Check your e-mail" testId="check-email-screen" fit />;
export const SetNewPasswordScreen = () => <Placeholder name="Set a new password" testId="set-new-password-screen" fit />;
export const RequiredUpdateScreen = () => <Placeholder name="Update required" testId="required-update-screen" />;
export const RunningScreen = () => <Placeholder name="Translation running" testId="running-screen" />;
export const TranslationView = () => <Placeholder name="Translation" testId="main-view" />;
export const UsageGuideView = () => <Placeholder name="Usage guide" testId="guide-view" />;
export const AccountView = () => <Placeholder name="Account" testId="account-view" />;
