// The three-step voice creator: the sample's language, the recording with its reading text, and
// the review with the player before the upload.
import type { SettingsOption } from "../../../shared/backend/appStateTypes";
import { BusyLabel } from "../../../shared/ui/BusyLabel";
import { Dialog } from "../../../shared/ui/Dialog";
import { SelectField } from "../../../shared/ui/SelectField";
import { readingPassage } from "../state/passageChoice";
import type { CreatorView, VoiceCreator } from "../state/voiceCreator";
import { SamplePlayer } from "./SamplePlayer";

const STEP_NUMBER = { intro: 1, record: 2, review: 3 } as const;

export function VoiceCreatorDialog(props: {
  view: CreatorView;
  creator: VoiceCreator;
  languages: SettingsOption[];
  // A ready voice exists: this records its replacement.
  replacing: boolean;
}) {
  const { view, creator } = props;
  const reviewing = view.step === "review" && view.sample !== null && !view.recording;
  const languageSelect = (
    <SelectField
      label="Voice sample language:"
      options={props.languages}
      value={view.sampleLanguage}
      disabled={view.saving}
      onChange={(language) => creator.chooseLanguage(language)}
    />
  );
  const description = {
    intro: "Choose the language people will hear in translation. You can also record in your own language.",
    record: "Record up to 10 seconds. Read the text aloud.",
    review: "Listen to the sample before saving.",
  }[reviewing || view.step !== "review" ? view.step : "record"];

  return (
    <Dialog
      open={view.open}
      onOpenChange={(open) => !open && !view.saving && creator.cancel()}
      dismissible={!view.saving}
      closeButton={!view.saving}
      testId="voice-creator"
      above={<p className="voice-step">{`Step ${STEP_NUMBER[view.step]} of 3`}</p>}
      title={props.replacing ? "Replace personal voice" : "Create personal voice"}
      description={description}
      buttons={
        <>
          <button type="button" className="button secondary" disabled={view.saving} onClick={() => creator.cancel()}>
            Cancel
          </button>
          {renderMainButton()}
        </>
      }
    >
      <div className="voice-creator-body">
        {view.step === "intro" && languageSelect}
        {view.step === "record" && renderRecordStep()}
        {reviewing && view.sample && (
          <>
            <div className="voice-label-row">
              <p className="voice-label">Voice sample recorded:</p>
              <button type="button" className="link underlined" disabled={view.saving} onClick={() => creator.recordAgain()}>
                Record again
              </button>
            </div>
            <SamplePlayer key={view.sample.url} url={view.sample.url} />
          </>
        )}
      </div>
    </Dialog>
  );

  function renderRecordStep() {
    return (
      <>
        {view.countdown !== null ? (
          <div>
            <p className="voice-label">Get ready:</p>
            <div className="voice-counter" role="timer" aria-live="assertive">
              <span className="voice-counter-number">{view.countdown}</span>
            </div>
          </div>
        ) : view.recording ? (
          <div>
            <p className="voice-label">Recording:</p>
            <div className="voice-counter recording" role="timer" aria-live="off">
              <span className="voice-counter-number">{view.secondsLeft}</span>
              <span className="voice-counter-unit">s left</span>
            </div>
          </div>
        ) : (
          languageSelect
        )}
        <div>
          <p className="voice-label" id="voice-reading-label">
            Reading text:
          </p>
          <div className="voice-reading" role="region" aria-labelledby="voice-reading-label" tabIndex={0}>
            {readingPassage(view.sampleLanguage)}
          </div>
        </div>
      </>
    );
  }

  function renderMainButton() {
    if (view.step === "intro") {
      return (
        <button
          type="button"
          className="button primary"
          disabled={view.saving || view.preparing}
          onClick={() => creator.continueToRecord()}
        >
          Continue
        </button>
      );
    }
    if (view.recording) {
      return (
        <button type="button" className="button primary" disabled={view.preparing} onClick={() => void creator.finishRecording()}>
          Finish recording
        </button>
      );
    }
    if (reviewing) {
      return (
        <button
          type="button"
          className="button primary"
          disabled={view.saving}
          aria-busy={view.saving || undefined}
          onClick={() => void creator.save(props.replacing)}
        >
          <BusyLabel busy={view.saving} text={props.replacing ? "Save new voice" : "Save voice"} />
        </button>
      );
    }
    const counting = view.countdown !== null;
    return (
      <button
        type="button"
        className="button primary"
        disabled={view.saving || view.preparing}
        aria-busy={(view.preparing && !counting) || undefined}
        onClick={() => void creator.startRecording()}
      >
        {counting ? `Starting in ${view.countdown}` : <BusyLabel busy={view.preparing} text="Start recording" />}
      </button>
    );
  }
}
