// The first-run guide: a dialog the user leaves only through its own buttons.
import { Dialog } from "../../../shared/ui/Dialog";
import { ONBOARDING_PAGES, onboardingButtons, stepBack, stepLabel, stepOn } from "../state/onboarding";

export function OnboardingGuide(props: {
  open: boolean;
  step: number;
  onStep: (step: number) => void;
  onDone: () => void;
}) {
  const page = ONBOARDING_PAGES[props.step] ?? ONBOARDING_PAGES[0];
  const label = stepLabel(props.step);
  const buttons = onboardingButtons(props.step);
  return (
    <Dialog
      open={props.open}
      onOpenChange={() => undefined}
      closeButton={false}
      dismissible={false}
      focusOnOpen={false}
      testId="onboarding-guide"
      above={<p className={label ? "onboarding-step" : "onboarding-step empty"}>{label}</p>}
      title={page.title}
      media={
        page.picture && (
          <img className="dialog-picture onboarding-picture" src={page.picture.src} width={320} height={92} alt={page.picture.alt} />
        )
      }
      description={page.text}
      buttons={
        <>
          {buttons.back && (
            <button type="button" className="button secondary" onClick={() => props.onStep(stepBack(props.step))}>
              Back
            </button>
          )}
          {/* One element for "Next" and "Got it": the keyboard focus stays on it from page to page. */}
          <button type="button" className="button primary" onClick={buttons.gotIt ? props.onDone : () => props.onStep(stepOn(props.step))}>
            {buttons.gotIt ? "Got it" : "Next"}
          </button>
        </>
      }
    />
  );
}
