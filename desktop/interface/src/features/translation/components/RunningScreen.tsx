// The whole window while a session runs: heading, live target switch, clock, Finish, the
// silence warning and the translation log, newest first.
import { useEffect, useState } from "react";
import type { AppState, SettingsChange } from "../../../shared/backend/appStateTypes";
import { SelectField } from "../../../shared/ui/SelectField";
import { Alert } from "../../../shared/ui/Alert";
import { formatElapsed } from "../state/elapsedTime";
import { targetChoice } from "../state/languageLists";

const CLOCK_REFRESH_MS = 500;

export function RunningScreen(props: {
  appState: AppState | null;
  stopping: boolean;
  onChange: (change: SettingsChange) => void;
  onFinish: () => void;
}) {
  const broadcasting = props.appState?.previewState === "broadcasting";
  const target = targetChoice(props.appState);
  const warning = props.appState?.sessionStatus?.warning;
  const translations = (props.appState?.translationLog ?? []).filter((entry) => entry.type === "translated").reverse();
  return (
    <section className="running-screen" data-testid="running-screen">
      <div className="running-heading">
        <h1 className="screen-title">{broadcasting ? "Broadcasting started" : "Testing started"}</h1>
        <span className="running-from">From: {props.appState?.settings?.fromLanguage ?? ""}</span>
      </div>
      <p className="running-line">
        {broadcasting
          ? "Your translated voice is sent through the virtual microphone to your call tools"
          : "Only you hear the translated voice, so you can check it before broadcasting"}
      </p>
      <div className="running-row">
        <SelectField
          label="Translate to:"
          options={target.options}
          value={target.value}
          onChange={(toLanguage) => props.onChange({ toLanguage })}
        />
        <ElapsedClock frozen={props.stopping} />
      </div>
      <button type="button" className="button primary finish-button" disabled={props.stopping} onClick={props.onFinish}>
        {props.stopping ? (
          <span className="spinner" role="status" aria-label="Finishing" />
        ) : (
          <>
            <svg aria-hidden="true" width="14" height="14" viewBox="0 0 14 14">
              <rect x="1" y="1" width="12" height="12" rx="2" fill="currentColor" />
            </svg>{" "}
            Finish
          </>
        )}
      </button>
      {warning && (
        <Alert title="No speech detected" testId="no-speech-alert">
          {warning}
        </Alert>
      )}
      <hr className="rule" />
      <p className="field-title" id="translation-log-label">
        Translation log:
      </p>
      {translations.length ? (
        <ol className="translation-log" aria-labelledby="translation-log-label">
          {translations.map((entry, index) => (
            <li key={entry.id} className={`log-entry${index === 0 ? " latest" : ""}`}>
              <div className="log-entry-head">
                <span>{index === 0 ? "Latest translation" : "Translation"}</span>
                <span className="log-time">{entry.timestamp}</span>
              </div>
              <p className="log-text">{entry.text}</p>
            </li>
          ))}
        </ol>
      ) : (
        <p className="log-empty">Translation will appear here when you start speaking</p>
      )}
    </section>
  );
}

// Whole seconds since the screen appeared; a stop under way freezes it.
function ElapsedClock(props: { frozen: boolean }) {
  const [startedAt] = useState(() => Date.now());
  const [now, setNow] = useState(startedAt);
  useEffect(() => {
    if (props.frozen) return;
    const timer = setInterval(() => setNow(Date.now()), CLOCK_REFRESH_MS);
    return () => clearInterval(timer);
  }, [props.frozen]);
  return (
    <div className="elapsed-clock" role="timer" aria-label="Elapsed time">
      {formatElapsed((now - startedAt) / 1000)}
    </div>
  );
}
