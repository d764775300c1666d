import { describe, expect, it, vi } from "vitest";
import { startSession, type StartSteps } from "./sessionStart";

function fakeSteps(overrides: Partial<StartSteps> = {}) {
  const log: string[] = [];
  const steps: StartSteps = {
    backendReady: () => true,
    ensureBackend: vi.fn(async () => true),
    backendError: () => null,
    ensureMicrophone: async () => undefined,
    unblockMicrophone: () => log.push("unblock"),
    blockMicrophone: (text) => log.push(`block ${text}`),
    start: async (mode) => log.push(`start ${mode}`),
    voiceReady: () => false,
    openCreateVoice: () => log.push("create voice"),
    setStartError: (text) => log.push(`error ${text}`),
    setStartingMode: (mode) => log.push(`starting ${mode}`),
    showError: (title, description) => log.push(`toast ${title} / ${description}`),
    ...overrides,
  };
  return { steps, log };
}

const failing = (text: string) => async () => {
  throw new Error(text);
};

describe("a start", () => {
  it("clears the old error, starts and returns to idle", async () => {
    const { steps, log } = fakeSteps();
    await startSession("testing", steps);
    expect(log).toEqual(["error null", "starting testing", "unblock", "start testing", "starting null"]);
    expect(steps.ensureBackend).not.toHaveBeenCalled();
  });

  it.each([
    [
      "a blocked microphone blocks instead of a toast",
      { ensureMicrophone: failing("Microphone access is blocked. Enable it") },
      ["block Microphone access is blocked. Enable it"],
    ],
    ["a start failure naming the MICROPHONE in any case", { start: failing("MICROPHONE busy") }, ["unblock", "block MICROPHONE busy"]],
    ["no personal voice opens the prompt", { start: failing("Create your personal voice first") }, ["unblock", "create voice"]],
    [
      "no personal voice while the voice looks ready gives the toast",
      { start: failing("Personal voice is required"), voiceReady: () => true },
      ["unblock", "toast Broadcast did not start / Personal voice could not be verified. Try again in a moment"],
    ],
    [
      "another failure sets the session error and the mapped toast",
      { start: failing("The translation engine stopped") },
      ["unblock", "error The translation engine stopped", "toast Translation stopped / Check your microphone and connection, then start again"],
    ],
    [
      "an empty failure uses the mode's fallback",
      { start: failing("") },
      ["unblock", "error Broadcast could not be started", "toast Translation could not be started / Broadcast could not be started"],
    ],
    [
      "a backend that does not come up",
      { backendReady: () => false, ensureBackend: async () => false, backendError: () => null },
      ["error Backend failed to start", "toast Translation could not be started / Backend failed to start"],
    ],
  ])("%s", async (_name, overrides, middle) => {
    const { steps, log } = fakeSteps(overrides as Partial<StartSteps>);
    await startSession("broadcasting", steps);
    expect(log).toEqual(["error null", "starting broadcasting", ...middle, "starting null"]);
  });
});
