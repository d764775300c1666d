// The main view: languages, mode, the personal-voice slot and the two start buttons.
import type { ReactNode } from "react";
import type { AppState, SettingsChange } from "../../../shared/backend/appStateTypes";
import { SelectField } from "../../../shared/ui/SelectField";
import { sourceChoice, targetChoice } from "../state/languageLists";
import { ModeCards } from "./ModeCards";

export type StartingMode = "testing" | "broadcasting" | null;

export function TranslationView(props: {
  appState: AppState | null;
  startingMode: StartingMode;
  microphoneBlocked: boolean;
  virtualMicrophoneMissing: boolean;
  voiceBlock?: ReactNode;
  onChange: (change: SettingsChange) => void;
  onListen: () => void;
  onBroadcast: () => void;
}) {
  const source = sourceChoice(props.appState);
  const target = targetChoice(props.appState);
  const starting = props.startingMode !== null;
  return (
    <section className="translation-view" data-testid="main-view">
      <div className={`settings-panel${starting ? " busy" : ""}`} inert={starting}>
        <div className="language-row">
          <SelectField
            label="Translate from:"
            options={source.options}
            value={source.value}
            onChange={(fromLanguage) => props.onChange({ fromLanguage })}
          />
          <SelectField
            label="Translate to:"
            options={target.options}
            value={target.value}
            onChange={(toLanguage) => props.onChange({ toLanguage })}
          />
        </div>
        <ModeCards latencyMode={props.appState?.settings?.latencyMode} onChange={(latencyMode) => props.onChange({ latencyMode })} />
        <div className="voice-slot">
          <p className="field-title">Personal voice:</p>
          {props.voiceBlock}
        </div>
      </div>
      <div className="start-buttons">
        <button
          type="button"
          className="button secondary start-button"
          disabled={starting || props.microphoneBlocked}
          onClick={props.onListen}
        >
          {props.startingMode === "testing" ? (
            <span className="spinner" role="status" aria-label="Starting" />
          ) : (
            <>
              <span className="start-title">Listen</span>
              <span className="start-line">Only you hear the translation</span>
            </>
          )}
        </button>
        <button
          type="button"
          className="button primary start-button"
          disabled={starting || props.microphoneBlocked || props.virtualMicrophoneMissing}
          onClick={props.onBroadcast}
        >
          {props.startingMode === "broadcasting" ? (
            <span className="spinner" role="status" aria-label="Starting" />
          ) : (
            <>
              <span className="start-title">
                <BroadcastIcon /> Broadcast
              </span>
              <span className="start-line">Send translation to other apps</span>
            </>
          )}
        </button>
      </div>
    </section>
  );
}

function BroadcastIcon() {
  return (
    <svg aria-hidden="true" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6">
      <circle cx="8" cy="8" r="2" fill="currentColor" />
      <path d="M4.5 4.5a5 5 0 0 0 0 7M11.5 4.5a5 5 0 0 1 0 7M2.3 2.3a8 8 0 0 0 0 11.4M13.7 2.3a8 8 0 0 1 0 11.4" />
    </svg>
  );
}
