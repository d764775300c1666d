import { describe, expect, it } from "vitest";
import type { AppState } from "../../../shared/backend/appStateTypes";
import { formatElapsed } from "./elapsedTime";
import { sourceChoice, targetChoice } from "./languageLists";
import { selectedMode } from "./modeCards";
import { explainFailure, isMicrophoneFailure, isPersonalVoiceRequired, isVoiceReady, sessionErrorText } from "./sessionFailures";
import { settingsRequest } from "./settingChange";

const opt = (value: string) => ({ value, label: value });

describe("failure classes", () => {
  it.each([
    ["Could not open the Microphone device", true, false],
    ["Microphone access is blocked.", true, false],
    ["Your personal voice is required. Create your personal voice", false, true],
    ["Personal voice is disabled for this account", false, true],
    ["PERSONAL VOICE IS NOT AVAILABLE", false, true],
    ["Personal voice is not ready", false, false],
    ["Network down", false, false],
  ])("%s", (text, microphone, voice) => {
    expect(isMicrophoneFailure(text)).toBe(microphone);
    expect(isPersonalVoiceRequired(text)).toBe(voice);
  });
});

describe("failure titles and descriptions", () => {
  it.each([
    ["Session stopped: No speech detected for 5 minutes", "Session stopped because no speech was detected", "Talvane ended the session after a long silence. Start again when you are ready."],
    ["no speech was detected", "Session stopped because no speech was detected", "Talvane ended the session after a long silence. Start again when you are ready."],
    ["Reached the maximum session time", "Session time limit reached", "Talvane stopped this session automatically after the maximum session time."],
    ["Personal voice is not ready", "Personal voice is not ready yet", "Wait a moment, then try again"],
    ["The translation engine stopped", "Translation stopped", "Check your microphone and connection, then start again"],
    ["Backend failed to start", "Translation could not be started", "Backend failed to start"],
    ["", "Translation could not be started", "Try again in a moment"],
  ])("%j", (text, title, description) => {
    expect(explainFailure(text)).toEqual({ title, description });
  });

  it.each([
    ["Server down", "Old stop", "Server down"],
    ["Microphone access is blocked", "No speech detected", "No speech detected"],
    [null, "Microphone access is blocked", null],
    [null, null, null],
  ])("the alert's text from start error %j and status error %j", (start, status, shown) => {
    expect(sessionErrorText(start, status)).toBe(shown);
  });
});

describe("mode cards", () => {
  it.each([
    ["fast_interpreter", "fast_interpreter"],
    ["lab", "lab"],
    ["balanced", "lab"],
    ["", "lab"],
    [undefined, "lab"],
  ])("latencyMode %j shows %s", (mode, shown) => expect(selectedMode(mode)).toBe(shown));
});

describe("language lists", () => {
  const state = (settings: AppState["settings"], options: AppState["settingsOptions"]): AppState => ({ settings, settingsOptions: options });

  it("puts Auto-detect first when the source list lacks it and falls back to the languages", () => {
    const choice = sourceChoice(state({ fromLanguage: "Klingon" }, { sourceLanguages: [], languages: [opt("English")] }));
    expect(choice.options.map((o) => o.value)).toEqual(["Auto-detect", "English"]);
    expect(choice.value).toBe("Auto-detect");
  });

  it("keeps a source list that has Auto-detect as it is", () => {
    const sources = [opt("English"), opt("Auto-detect")];
    const choice = sourceChoice(state({ fromLanguage: "English" }, { sourceLanguages: sources, languages: [] }));
    expect(choice.options).toBe(sources);
    expect(choice.value).toBe("English");
  });

  it.each([
    ["Latin", ["Latin", "English", "Spanish"], "Latin"],
    ["", ["English", "Spanish"], "English"],
    ["Spanish", ["English", "Spanish"], "Spanish"],
  ])("target %j", (to, values, shown) => {
    const choice = targetChoice(state({ toLanguage: to }, { languages: [opt("English"), opt("Spanish")] }));
    expect(choice.options.map((o) => o.value)).toEqual(values);
    expect(choice.value).toBe(shown);
  });
});

describe("the Auto-detect rule", () => {
  it.each([
    [{ fromLanguage: "English" }, { toLanguage: "English" }, { toLanguage: "English", fromLanguage: "Auto-detect" }],
    [{ fromLanguage: "Auto-detect" }, { toLanguage: "Auto-detect" }, { toLanguage: "Auto-detect" }],
    [{ fromLanguage: "English" }, { toLanguage: "Spanish" }, { toLanguage: "Spanish" }],
    [{ fromLanguage: "English", toLanguage: "Spanish" }, { fromLanguage: "Spanish" }, { fromLanguage: "Spanish" }],
    [{ fromLanguage: "English" }, { latencyMode: "lab" }, { latencyMode: "lab" }],
  ])("settings %j, change %j sends %j", (current, change, sent) => {
    expect(settingsRequest(current, change)).toEqual(sent);
  });
});

it.each([
  [0, "00:00"],
  [59.9, "00:59"],
  [61, "01:01"],
  [6000, "100:00"],
])("%s seconds show %s", (seconds, shown) => expect(formatElapsed(seconds)).toBe(shown));

it.each([
  [{ voiceId: "v", ui_state: "READY" }, true],
  [{ voice_id: "v", status: "ready" }, true],
  [{ voiceId: "v", ui_state: "training", status: "ready" }, false],
  [{ status: "ready" }, false],
  [null, false],
])("voice %j ready: %s", (voice, ready) => expect(isVoiceReady(voice)).toBe(ready));
