// The usage guide view: how to set up and use Listen and Broadcast, section by section.
import { Fragment } from "react";

const SECTIONS: [string, string[]][] = [
  [
    "Before you start",
    [
      "Select your microphone and speakers in your desktop's Sound settings.",
      "Enable the microphone for Talvane in your desktop's Sound settings.",
      "Install Talvane Virtual Cable if you want to use Broadcast mode.",
      'Talvane Virtual Cable is part of Talvane: a pair of sound-server devices it adds for you. Talvane plays into "Talvane Virtual Cable Input", and call apps hear it from "Talvane Virtual Cable Output".',
    ],
  ],
  [
    "Set up translation",
    ["Choose the language you speak.", "Choose the language you want to translate into.", "Create a personal voice if desired."],
  ],
  ["Listen mode", ["Click Listen.", "Speak into your microphone.", "Only you hear the translated voice."]],
  [
    "Broadcast mode",
    [
      "Install Talvane Virtual Cable.",
      "In Zoom, Meet, Discord, Teams, or another app, select Talvane Virtual Cable Output as the microphone.",
      "Click Broadcast in Talvane.",
      "Other participants hear the translated voice.",
    ],
  ],
  [
    "Troubleshooting",
    [
      "If Broadcast is unavailable, click Refresh.",
      "Verify that Talvane Virtual Cable is installed.",
      "Verify that the correct microphone is selected in your meeting app.",
      "Restart the meeting app if it does not detect newly installed audio devices.",
    ],
  ],
];

export function UsageGuideView(props: { onBack: () => void }) {
  return (
    <section className="guide-view" data-testid="guide-view">
      <div className="account-top">
        <button type="button" className="icon-button" aria-label="Back to main" onClick={props.onBack}>
          ←
        </button>
        <div>
          <h1 className="screen-title">Usage guide</h1>
          <p className="auth-line">Step-by-step setup for testing and broadcasting</p>
        </div>
      </div>
      {SECTIONS.map(([heading, items]) => (
        <Fragment key={heading}>
          <hr className="rule" />
          <section className="guide-section" aria-labelledby={sectionId(heading)}>
            <h2 className="guide-heading" id={sectionId(heading)}>
              {heading}
            </h2>
            <ol className="guide-list">
              {items.map((item) => (
                <li key={item}>{item}</li>
              ))}
            </ol>
          </section>
        </Fragment>
      ))}
    </section>
  );
}

const sectionId = (heading: string) => `guide-${heading.toLowerCase().replace(/\s+/g, "-")}`;
