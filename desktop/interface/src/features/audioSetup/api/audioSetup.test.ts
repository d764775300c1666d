import { describe, expect, it, vi } from "vitest";
import { BLOCKED_MESSAGE } from "../../../shared/microphone/microphoneAccess";
import { ensureMicrophonePermission } from "./microphonePermission";
import { installVirtualMicrophone, refreshVirtualMicrophone, type VirtualMicrophoneState } from "./virtualMicrophone";

// A shell whose commands answer from a table; a function answer is called each time.
function shell(answers: Record<string, unknown>) {
  const calls: string[] = [];
  const invoke = async (name: string) => {
    calls.push(name);
    const answer = answers[name];
    if (answer instanceof Error) throw answer;
    return typeof answer === "function" ? (answer as () => unknown)() : answer;
  };
  return { invoke, calls };
}

const CHECK = "plugin:macos-permissions|check_microphone_permission";
const REQUEST = "plugin:macos-permissions|request_microphone_permission";
const STATUS = "microphone_permission_status";

describe("ensure microphone permission in the shell", () => {
  const wait = async () => undefined;
  it.each([
    ["authorized", { [STATUS]: "authorized" }, null],
    ["refused", { [STATUS]: "denied" }, BLOCKED_MESSAGE],
    ["granted by the check", { [STATUS]: "notDetermined", [CHECK]: true }, null],
    [
      "never answered",
      { [STATUS]: "notDetermined", [CHECK]: false, [REQUEST]: null },
      "Microphone access is blocked (notDetermined -> notDetermined). Enable the microphone for Talvane in your desktop's Sound settings",
    ],
    [
      "a failing command",
      { [STATUS]: new Error("no such command") },
      "Microphone permission could not be requested. Restart Talvane and try again",
    ],
  ])("%s", async (_name, answers, failure) => {
    const { invoke } = shell(answers);
    const result = ensureMicrophonePermission({ insideShell: true, invoke, wait });
    if (failure) await expect(result).rejects.toThrow(failure);
    else await expect(result).resolves.toBeUndefined();
  });

  it("asks the prompt once and checks up to 20 times", async () => {
    let checks = 0;
    const { invoke, calls } = shell({ [STATUS]: "notDetermined", [REQUEST]: null, [CHECK]: () => ++checks === 6 });
    await ensureMicrophonePermission({ insideShell: true, invoke, wait });
    expect(calls.filter((name) => name === REQUEST)).toHaveLength(1);
    expect(checks).toBe(6);
  });
});

describe("ensure microphone permission in a page", () => {
  const refusal = (name: string) => async () => {
    const error = new Error("refused");
    error.name = name;
    throw error;
  };
  it.each([
    ["NotAllowedError", BLOCKED_MESSAGE],
    ["SecurityError", BLOCKED_MESSAGE],
    ["NotFoundError", "refused"],
  ])("%s", async (name, text) => {
    const result = ensureMicrophonePermission({ insideShell: false, invoke: vi.fn(), getUserMedia: refusal(name) });
    await expect(result).rejects.toThrow(text);
  });

  it("opens the microphone with its processing off and closes it at once", async () => {
    const stop = vi.fn();
    const getUserMedia = vi.fn(async () => ({ getTracks: () => [{ stop }] }) as unknown as MediaStream);
    await ensureMicrophonePermission({ insideShell: false, invoke: vi.fn(), getUserMedia });
    expect(getUserMedia).toHaveBeenCalledWith({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
    expect(stop).toHaveBeenCalled();
  });
});

describe("the virtual microphone", () => {
  function deps(answers: Record<string, unknown>, reported?: boolean | Error) {
    let state: VirtualMicrophoneState = { installed: null, message: null, installing: false };
    const { invoke } = shell(answers);
    return {
      insideShell: true,
      invoke,
      loadFreshAppState: async () => {
        if (reported instanceof Error) throw reported;
        return { audioDevices: reported === undefined ? {} : { virtualAudioInstalled: reported } };
      },
      update: (change: Partial<VirtualMicrophoneState>) => (state = { ...state, ...change }),
      state: () => state,
    };
  }

  it.each([
    ["the backend's report wins over the shell", false, true, true],
    ["the shell decides without a report", true, undefined, true],
    ["a failed app state leaves it to the shell", false, new Error("down"), false],
  ])("%s", async (_name, shellSays, reported, installed) => {
    const d = deps({ check_virtual_microphone: shellSays }, reported as boolean | Error | undefined);
    await expect(refreshVirtualMicrophone(d)).resolves.toBe(installed);
    expect(d.state().installed).toBe(installed);
  });

  it("a failing check counts as missing with its message", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const d = deps({ check_virtual_microphone: new Error("pactl missing") });
    await refreshVirtualMicrophone(d);
    expect(d.state()).toMatchObject({ installed: false, message: "Talvane could not check your virtual microphone. Try Refresh again." });
  });

  it.each([
    ["installed", { install_virtual_microphone: "Installed", check_virtual_microphone: true }, null],
    ["not seen, with the installer's text", { install_virtual_microphone: "Reload the sound server", check_virtual_microphone: false }, "Reload the sound server"],
    [
      "not seen, without text",
      { install_virtual_microphone: null, check_virtual_microphone: false },
      "Talvane Virtual Cable was not detected. Complete the installation, then click Refresh.",
    ],
    ["the installer fails", { install_virtual_microphone: new Error("pactl failed") }, "pactl failed"],
  ])("install: %s", async (_name, answers, message) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const d = deps(answers);
    await installVirtualMicrophone(d);
    expect(d.state()).toMatchObject({ message, installing: false });
  });
});
