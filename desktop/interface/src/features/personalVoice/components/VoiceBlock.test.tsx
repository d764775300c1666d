import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppState } from "../../../shared/backend/appStateTypes";
import { VoiceBlock } from "./VoiceBlock";

const LANGUAGES = ["English", "Spanish", "German"].map((value) => ({ value, label: value }));

function show(customVoice: unknown, creatorSignal = 0) {
  const props = {
    appState: { customVoice } as AppState,
    languages: LANGUAGES,
    targetLanguage: "Spanish",
    reloadFresh: vi.fn(async () => ({}) as AppState),
    calls: { createPersonalVoice: vi.fn(), deletePersonalVoice: vi.fn() },
    creatorSignal,
  };
  const view = render(<VoiceBlock {...props} />);
  return { ...view, props, signal: (value: number) => view.rerender(<VoiceBlock {...props} creatorSignal={value} />) };
}

const creatorTitle = () => screen.queryByTestId("voice-creator")?.querySelector("h2")?.textContent ?? null;

afterEach(cleanup);

describe("the voice block", () => {
  it.each([
    [{ voiceId: "v", ui_state: "ready" }, ["Voice created"], ["Delete personal voice", "Replace personal voice"]],
    [{ voiceId: "v", ui_state: "processing" }, ["Checking personal voice", "Talvane is confirming your voice"], []],
    [{ ui_state: "none" }, ["Create your personal voice", "Record a short sample to start translations"], []],
  ])("%j shows its texts and actions", (record, texts, buttons) => {
    show(record);
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
    for (const name of buttons) expect(screen.getByRole("button", { name })).toBeTruthy();
  });

  it("a missing voice opens the creator at its first step with the target language", () => {
    show(null);
    fireEvent.click(screen.getByRole("button", { name: /Create your personal voice/ }));
    expect(creatorTitle()).toBe("Create personal voice");
    expect(screen.getByText("Step 1 of 3")).toBeTruthy();
    expect((screen.getByLabelText("Voice sample language:") as HTMLSelectElement).value).toBe("Spanish");
  });

  it("a raised signal opens the creator unless the voice is ready", () => {
    const missing = show(null);
    missing.signal(1);
    expect(creatorTitle()).toBe("Create personal voice");
    cleanup();
    const ready = show({ voiceId: "v", ui_state: "ready" });
    ready.signal(1);
    expect(creatorTitle()).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Replace personal voice" }));
    expect(creatorTitle()).toBe("Replace personal voice");
  });

  it("the reading text follows the sample language before recording", () => {
    show(null);
    fireEvent.click(screen.getByRole("button", { name: /Create your personal voice/ }));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    const reading = screen.getByRole("region", { name: "Reading text:" });
    expect(reading.textContent).toMatch(/^Thomas Edison nació/);
    fireEvent.change(screen.getByLabelText("Voice sample language:"), { target: { value: "German" } });
    expect(reading.textContent).toMatch(/^Thomas Edison wurde/);
    expect(screen.getByRole("button", { name: "Start recording" })).toBeTruthy();
  });
});
