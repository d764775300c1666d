import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppState } from "../../../shared/backend/appStateTypes";
import type { BrowserCapture, CaptureResult } from "../api/browserCapture";
import { VoiceCreator, type VoiceCreatorDeps } from "./voiceCreator";

const WITH_VOICE: AppState = { customVoice: { voiceId: "v-1", ui_state: "ready" } };
const WITHOUT_VOICE: AppState = { customVoice: { voiceId: null, ui_state: "none" } };
const WAV_ANSWER = { base64: btoa("RIFF-sample"), mimeType: "", filename: "personal-voice.wav", durationSeconds: 2.5 };

type Handler = () => unknown;

function fakeStream(readyState = "live") {
  const track = { readyState, stop: vi.fn() };
  return { getAudioTracks: () => [track], getTracks: () => [track], track } as unknown as MediaStream & { track: typeof track };
}

function fakeCapture(result: Partial<CaptureResult>) {
  const capture: BrowserCapture & { released: boolean } = {
    released: false,
    finish: async () => ({ blocks: [], sampleRate: 48000, recorded: null, ...result }),
    release: () => void (capture.released = true),
  };
  return capture;
}

// A creator whose shell, capture, backend and toasts are stand-ins that write to one log.
function setUp(options: { shell?: Record<string, Handler>; insideShell?: boolean; deps?: Partial<VoiceCreatorDeps> } = {}) {
  const log: string[] = [];
  const shell: Record<string, Handler> = {
    "plugin:macos-permissions|check_microphone_permission": () => true,
    start_voice_sample_recording: () => null,
    stop_voice_sample_recording: () => WAV_ANSWER,
    ...options.shell,
  };
  let urls = 0;
  const deps: VoiceCreatorDeps = {
    insideShell: () => options.insideShell ?? true,
    invoke: vi.fn(async (name: string) => {
      if (!name.startsWith("plugin:")) log.push(name);
      if (!(name in shell)) throw new Error(`command ${name} not found`);
      return shell[name]();
    }),
    openCapture: async () => fakeCapture({}),
    createPersonalVoice: vi.fn(async () => ({ ok: true })),
    deletePersonalVoice: vi.fn(async () => ({ ok: true })),
    reloadFresh: vi.fn(async () => WITH_VOICE),
    showError: (title, description) => log.push(`error: ${title} / ${description}`),
    showSuccess: (title, description) => log.push(`success: ${title} / ${description}`),
    warn: (message) => log.push(`warn: ${message}`),
    createUrl: () => `blob:${++urls}`,
    revokeUrl: (url) => log.push(`revoke ${url}`),
    ...options.deps,
  };
  const creator = new VoiceCreator(deps);
  creator.open("Spanish");
  creator.continueToRecord();
  return { creator, deps, log };
}

const run = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("recording with the shell's recorder", () => {
  it("counts down, records, stops by itself after 10 s and offers the sample for review", async () => {
    const { creator, log } = setUp();
    void creator.startRecording();
    await run(0);
    expect(creator.get()).toMatchObject({ countdown: 3, preparing: true, recording: false });
    await run(2_000);
    expect(creator.get().countdown).toBe(1);
    expect(log).toEqual([]);
    await run(1_000);
    expect(creator.get()).toMatchObject({ recording: true, recorderKind: "native", secondsLeft: 10, countdown: null, preparing: false });
    await run(3_000);
    expect(creator.get().secondsLeft).toBe(7);
    await run(7_000);
    expect(log).toEqual(["start_voice_sample_recording", "stop_voice_sample_recording"]);
    const view = creator.get();
    expect(view).toMatchObject({ step: "review", recording: false, preparing: false, secondsLeft: 0 });
    expect(view.sample?.mediaType).toBe("audio/wav");
    expect(await view.sample?.blob.text()).toBe("RIFF-sample");
  });

  it("finishes at once when asked, and a second start while one runs does nothing", async () => {
    const { creator, log } = setUp();
    void creator.startRecording();
    void creator.startRecording();
    await run(3_000);
    await run(2_000);
    await creator.finishRecording();
    expect(log).toEqual(["start_voice_sample_recording", "stop_voice_sample_recording"]);
    expect(creator.get().step).toBe("review");
    await run(10_000);
    expect(log).toHaveLength(2);
  });

  it.each([
    ["0.4 s of audio", { ...WAV_ANSWER, durationSeconds: 0.4 }, "Recording captured too little audio. Check your microphone and try again"],
    ["no audio at all", { ...WAV_ANSWER, base64: "" }, "Recording captured too little audio. Check your microphone and try again"],
  ])("refuses %s and stays on the record step", async (_name, answer, text) => {
    const { creator, log } = setUp({ shell: { stop_voice_sample_recording: () => answer } });
    void creator.startRecording();
    await run(3_000);
    await creator.finishRecording();
    expect(creator.get()).toMatchObject({ step: "record", sample: null, error: text });
    expect(log.at(-1)).toBe(`error: ${text} / No sample was saved`);
  });

  it("cancelling during the countdown sends no recording command", async () => {
    const { creator, log } = setUp();
    void creator.startRecording();
    await run(1_500);
    creator.cancel();
    await run(5_000);
    expect(log).toEqual([]);
    expect(creator.get()).toMatchObject({ open: false, preparing: false, countdown: null, recording: false });
  });

  it("a start left behind by Cancel and a reopening does not end the newer start's countdown", async () => {
    const { creator, log } = setUp();
    void creator.startRecording();
    await run(500);
    creator.cancel();
    creator.open("Spanish");
    creator.continueToRecord();
    void creator.startRecording();
    await run(600);
    // The first start woke up here and gave up; the second still counts down alone.
    expect(creator.get()).toMatchObject({ preparing: true, countdown: 3 });
    void creator.startRecording();
    await run(3_000);
    expect(log).toEqual(["start_voice_sample_recording"]);
    expect(creator.get().recording).toBe(true);
  });

  it("a recorder that starts after Cancel is stopped again and records nothing", async () => {
    let started!: () => void;
    const { creator, log } = setUp({
      shell: { start_voice_sample_recording: () => new Promise<void>((resolve) => (started = resolve)) },
    });
    void creator.startRecording();
    await run(3_000);
    creator.cancel();
    started();
    await run(0);
    expect(log).toEqual(["start_voice_sample_recording", "stop_voice_sample_recording"]);
    expect(creator.get()).toMatchObject({ open: false, recording: false, sample: null });
  });
});

describe("recording with the web view's capture", () => {
  const blocks = [new Float32Array([0, 0.5]), new Float32Array([-1])];

  it("falls back when the shell's recorder fails, and prefers the raw blocks as a WAV file", async () => {
    const stream = fakeStream();
    const capture = fakeCapture({ blocks, recorded: new Blob(["webm"], { type: "audio/webm;codecs=opus" }) });
    const { creator, log } = setUp({
      shell: {
        start_voice_sample_recording: () => {
          throw new Error("No system microphone is available");
        },
      },
      deps: { getUserMedia: async () => stream, openCapture: async () => capture },
    });
    void creator.startRecording();
    await run(3_000);
    expect(log).toEqual(["start_voice_sample_recording", "warn: Native voice recorder unavailable, falling back to browser recorder:"]);
    expect(creator.get()).toMatchObject({ recording: true, recorderKind: "browser" });
    await creator.finishRecording();
    const sample = creator.get().sample!;
    expect(sample.mediaType).toBe("audio/wav");
    expect(sample.blob.size).toBe(44 + 3 * 2);
  });

  it.each([
    ["only the media recorder's audio", { recorded: new Blob(["ogg"], { type: "audio/ogg" }) }, "audio/ogg", null],
    [
      "nothing",
      { recorded: new Blob([], { type: "audio/webm" }) },
      null,
      "Recording did not capture audio. Check your microphone and try again",
    ],
  ])("outside the shell, with %s", async (_name, result, mediaType, error) => {
    const { creator, log } = setUp({
      insideShell: false,
      deps: { getUserMedia: async () => fakeStream(), openCapture: async () => fakeCapture(result) },
    });
    void creator.startRecording();
    await run(3_000);
    await creator.finishRecording();
    expect(creator.get().sample?.mediaType ?? null).toBe(mediaType);
    expect(creator.get().error).toBe(error);
    if (error) expect(log.at(-1)).toBe(`error: ${error} / No sample was saved`);
    expect(log.filter((line) => line.includes("voice_sample"))).toEqual([]);
  });

  it.each([
    ["an input whose track has ended", { getUserMedia: async () => fakeStream("ended") }, "No active microphone input was found"],
    ["no audio input in the page", {}, "Microphone recording is not available in this environment"],
    [
      "a refused microphone",
      {
        getUserMedia: async () => {
          throw new Error("");
        },
      },
      "Microphone access failed",
    ],
  ])("%s fails the start with its text", async (_name, deps, text) => {
    const { creator, log } = setUp({ insideShell: false, deps });
    const starting = creator.startRecording();
    await run(3_000);
    await starting;
    expect(creator.get()).toMatchObject({ error: text, recording: false, preparing: false, countdown: null });
    expect(log).toEqual([`error: ${text} / Recording could not start`]);
  });

  it("an input that ends by itself finishes the recording", async () => {
    let ended!: () => void;
    const { creator } = setUp({
      insideShell: false,
      deps: {
        getUserMedia: async () => fakeStream(),
        openCapture: async (_stream, onTrackEnded) => {
          ended = onTrackEnded;
          return fakeCapture({ blocks });
        },
      },
    });
    void creator.startRecording();
    await run(3_000);
    ended();
    await run(0);
    expect(creator.get()).toMatchObject({ step: "review", recording: false });
  });
});

describe("save", () => {
  async function recorded(options: Parameters<typeof setUp>[0] = {}) {
    const setup = setUp(options);
    void setup.creator.startRecording();
    await run(3_000);
    await setup.creator.finishRecording();
    setup.log.length = 0;
    return setup;
  }

  it("uploads the sample as personal-voice.wav with its language and waits for the voice in a fresh app state", async () => {
    const answers = [WITHOUT_VOICE, WITHOUT_VOICE, WITH_VOICE];
    const { creator, deps, log } = await recorded({ deps: { reloadFresh: vi.fn(async () => answers.shift()!) } });
    creator.chooseLanguage("French");
    const saving = creator.save(false);
    await run(0);
    expect(creator.get().saving).toBe(true);
    await run(1_000);
    await saving;
    const form = vi.mocked(deps.createPersonalVoice).mock.calls[0][0];
    expect((form.get("audio") as File).name).toBe("personal-voice.wav");
    expect(form.get("language")).toBe("French");
    expect(deps.reloadFresh).toHaveBeenCalledTimes(3);
    expect(log).toEqual(["revoke blob:1", "success: Personal voice created / Your voice is ready"]);
    expect(creator.get()).toMatchObject({ open: false, saving: false, sample: null, error: null });
  });

  it("a replaced voice is confirmed by the id already there", async () => {
    const { creator, deps, log } = await recorded();
    await creator.save(true);
    expect(deps.reloadFresh).toHaveBeenCalledTimes(1);
    expect(log.at(-1)).toBe("success: Personal voice replaced / Your new voice is ready");
  });

  it.each([
    [
      "a voice that never shows up after five fresh loads",
      { reloadFresh: vi.fn(async () => WITHOUT_VOICE) },
      "Your voice was saved, but Talvane could not confirm it yet",
    ],
    [
      "a refused upload",
      {
        createPersonalVoice: async () => {
          throw new Error("Audio file is too large");
        },
      },
      "Audio file is too large",
    ],
  ])("%s keeps the dialog and the sample for another try", async (_name, deps, text) => {
    const { creator, log } = await recorded({ deps });
    const saving = creator.save(false);
    await run(5_000);
    await saving;
    expect(log).toEqual([`error: Personal voice was not saved / ${text}`]);
    expect(creator.get()).toMatchObject({ open: true, step: "review", saving: false, error: text });
    expect(creator.get().sample).not.toBeNull();
  });

  it("without a sample asks for one first", async () => {
    const { creator, deps, log } = setUp();
    await creator.save(false);
    expect(deps.createPersonalVoice).not.toHaveBeenCalled();
    expect(log).toEqual(["error: Record a voice sample first / Save a sample before continuing"]);
  });

  it("Record again stops the capture, drops the sample and returns to recording", async () => {
    const { creator, log } = await recorded();
    creator.recordAgain();
    expect(creator.get()).toMatchObject({ step: "record", sample: null, secondsLeft: 10, open: true });
    expect(log).toEqual(["stop_voice_sample_recording", "revoke blob:1"]);
  });
});

describe("delete", () => {
  it("waits until a fresh app state has no voice id", async () => {
    const answers = [WITH_VOICE, WITHOUT_VOICE];
    const { creator, log } = setUp({ deps: { reloadFresh: async () => answers.shift()! } });
    creator.openDelete();
    const deleting = creator.confirmDelete();
    await run(0);
    creator.closeDelete();
    expect(creator.get()).toMatchObject({ saving: true, deleteOpen: true });
    await run(500);
    await deleting;
    expect(log).toEqual(["success: Personal voice deleted / Create a new voice before starting translations"]);
    expect(creator.get()).toMatchObject({ saving: false, deleteOpen: false, error: null });
  });

  it("a failure without text says that deleting failed and keeps the dialog", async () => {
    const { creator, log } = setUp({
      deps: {
        deletePersonalVoice: async () => {
          throw new Error("");
        },
      },
    });
    creator.openDelete();
    await creator.confirmDelete();
    expect(log).toEqual(["error: Failed to delete personal voice / Your voice was not deleted"]);
    expect(creator.get()).toMatchObject({ deleteOpen: true, error: "Failed to delete personal voice" });
  });
});
