// Screens that arrive with their own changes; until then each shows its name so the frame's
// choice between them can be seen and tested.
import type { ReactNode } from "react";

function Placeholder(props: { name: string; testId: string; children?: ReactNode }) {
  return (
    <section className="placeholder-screen" data-testid={props.testId}>
      <h1 className="screen-title">{props.name}</h1>
      {props.children}
    </section>
  );
}

export const RunningScreen = () => <Placeholder name="Translation running" testId="running-screen" />;
export const TranslationView = () => <Placeholder name="Translation" testId="main-view" />;
export const UsageGuideView = () => <Placeholder name="Usage guide" testId="guide-view" />;
