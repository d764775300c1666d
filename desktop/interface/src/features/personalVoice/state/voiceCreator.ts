// The voice creator and the deletion: recording (the shell's recorder first, the web view's
// capture otherwise), review, upload and delete, each confirmed by a fresh app state.
// Starting, finishing, cancelling and reopening overlap with slow shell commands and capture
// callbacks: every start, cancel and opening takes a new attempt number, and an answer of an
// attempt that is no longer current, or was cancelled, is dropped with its capture.
import type { AppState } from "../../../shared/backend/appStateTypes";
import { Observable } from "../../../shared/observable";
import { SAMPLE_CONSTRAINTS, stopTracks, type BrowserCapture } from "../api/browserCapture";
import { checkMicrophone } from "../api/microphoneCheck";
import { nativeSample, START_COMMAND, STOP_COMMAND, type RecordedAudio } from "../api/nativeRecorder";
import { buildWav } from "../api/wavFile";
import { sampleFileName } from "./sampleFile";
import { hasVoiceId } from "./voiceRecord";

export type CreatorStep = "intro" | "record" | "review";
export type RecorderKind = "native" | "browser" | null;

export interface Sample extends RecordedAudio {
  // A playable address, released when the sample is dropped.
  url: string;
}

export interface CreatorView {
  open: boolean;
  step: CreatorStep;
  sampleLanguage: string;
  countdown: number | null;
  preparing: boolean;
  recording: boolean;
  secondsLeft: number;
  recorderKind: RecorderKind;
  sample: Sample | null;
  saving: boolean;
  error: string | null;
  deleteOpen: boolean;
}

export interface VoiceCreatorDeps {
  insideShell: () => boolean;
  invoke: (name: string) => Promise<unknown>;
  // The web view's audio input, absent when it has none.
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  openCapture: (stream: MediaStream, onTrackEnded: () => void) => Promise<BrowserCapture>;
  createPersonalVoice: (form: FormData) => Promise<unknown>;
  deletePersonalVoice: () => Promise<unknown>;
  reloadFresh: () => Promise<AppState>;
  showError: (title: string, description: string) => void;
  showSuccess: (title: string, description: string) => void;
  warn: (message: string, error: unknown) => void;
  createUrl: (blob: Blob) => string;
  revokeUrl: (url: string) => void;
}

export const RECORDING_SECONDS = 10;
const COUNTDOWN = [3, 2, 1];
const CONFIRM_ROUNDS = 5;
const CONFIRM_GAP_MS = 500;

const NO_INPUT = "No active microphone input was found";
const NOTHING_CAPTURED = "Recording did not capture audio. Check your microphone and try again";
const NO_SAMPLE = "Record a voice sample first";

const INITIAL: CreatorView = {
  open: false,
  step: "intro",
  sampleLanguage: "",
  countdown: null,
  preparing: false,
  recording: false,
  secondsLeft: RECORDING_SECONDS,
  recorderKind: null,
  sample: null,
  saving: false,
  error: null,
  deleteOpen: false,
};

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : "";
}

export class VoiceCreator extends Observable<CreatorView> {
  private attempt = 0;
  private cancelled = false;
  private capture: BrowserCapture | null = null;
  private ticker: ReturnType<typeof setInterval> | undefined;

  constructor(private readonly deps: VoiceCreatorDeps) {
    super(INITIAL);
  }

  private patch(change: Partial<CreatorView>) {
    this.set({ ...this.get(), ...change });
  }

  private isCurrent(attempt: number) {
    return attempt === this.attempt && !this.cancelled;
  }

  open(targetLanguage: string) {
    this.attempt += 1;
    this.dropSample();
    this.patch({ open: true, step: "intro", sampleLanguage: targetLanguage, secondsLeft: RECORDING_SECONDS, error: null });
  }

  chooseLanguage(sampleLanguage: string) {
    this.patch({ sampleLanguage });
  }

  continueToRecord() {
    this.patch({ step: "record" });
  }

  async startRecording() {
    const view = this.get();
    if (view.preparing || view.recording) return;
    this.dropSample();
    this.patch({ preparing: true, error: null });
    this.releaseCapture();
    const attempt = ++this.attempt;
    this.cancelled = false;
    try {
      await checkMicrophone({
        insideShell: this.deps.insideShell(),
        invoke: this.deps.invoke,
        canCapture: !!this.deps.getUserMedia,
        wait,
      });
      for (const number of COUNTDOWN) {
        if (!this.isCurrent(attempt)) return;
        this.patch({ countdown: number });
        await wait(1000);
      }
      if (!this.isCurrent(attempt)) return;
      if (await this.startNative(attempt)) return;
      await this.startBrowser(attempt);
    } catch (error) {
      if (!this.isCurrent(attempt)) return;
      const text = messageOf(error) || "Microphone access failed";
      this.patch({ error: text });
      this.deps.showError(text, "Recording could not start");
      this.releaseCapture();
    } finally {
      if (attempt === this.attempt) this.patch({ preparing: false, countdown: null });
    }
  }

  // False when the shell's recorder is not there or would not start.
  private async startNative(attempt: number): Promise<boolean> {
    if (!this.deps.insideShell()) return false;
    try {
      await this.deps.invoke(START_COMMAND);
    } catch (error) {
      this.deps.warn("Native voice recorder unavailable, falling back to browser recorder:", error);
      return false;
    }
    if (!this.isCurrent(attempt)) {
      this.deps.invoke(STOP_COMMAND).catch(() => undefined);
      return true;
    }
    this.patch({ recorderKind: "native" });
    this.beginRecording();
    return true;
  }

  private async startBrowser(attempt: number) {
    if (!this.deps.getUserMedia) throw new Error(NO_INPUT);
    const stream = await this.deps.getUserMedia(SAMPLE_CONSTRAINTS);
    const track = stream.getAudioTracks()[0];
    if (!track || track.readyState !== "live") {
      stopTracks(stream);
      throw new Error(NO_INPUT);
    }
    if (!this.isCurrent(attempt)) return stopTracks(stream);
    this.patch({ recorderKind: "browser" });
    const capture = await this.deps.openCapture(stream, () => {
      if (this.capture === capture) void this.finishRecording();
    });
    if (!this.isCurrent(attempt)) return capture.release();
    this.capture = capture;
    this.beginRecording();
  }

  private beginRecording() {
    this.patch({ recording: true, secondsLeft: RECORDING_SECONDS });
    clearInterval(this.ticker);
    this.ticker = setInterval(() => {
      const left = this.get().secondsLeft;
      if (left > 1) return this.patch({ secondsLeft: left - 1 });
      this.patch({ secondsLeft: 0 });
      void this.finishRecording();
    }, 1000);
  }

  async finishRecording() {
    const view = this.get();
    if (!view.recording || view.preparing) return;
    clearInterval(this.ticker);
    const attempt = this.attempt;
    const dropped = () => this.cancelled || attempt !== this.attempt;
    this.patch({ recording: false, preparing: true });
    try {
      const audio = view.recorderKind === "native" ? await this.finishNative() : await this.finishBrowser();
      if (dropped()) return;
      if (!audio) throw new Error(NOTHING_CAPTURED);
      this.keepSample(audio);
    } catch (error) {
      if (dropped()) return;
      const text = messageOf(error) || NOTHING_CAPTURED;
      this.patch({ step: "record", error: text });
      this.deps.showError(text, "No sample was saved");
    } finally {
      if (attempt === this.attempt) this.patch({ preparing: false });
    }
  }

  private async finishNative(): Promise<RecordedAudio> {
    return nativeSample(await this.deps.invoke(STOP_COMMAND));
  }

  // The WAV of the raw blocks is preferred: it needs no decoding at the voice provider.
  private async finishBrowser(): Promise<RecordedAudio | null> {
    const capture = this.capture;
    this.capture = null;
    if (!capture) return null;
    const { blocks, sampleRate, recorded } = await capture.finish();
    if (blocks.length) return { blob: new Blob([buildWav(blocks, sampleRate)], { type: "audio/wav" }), mediaType: "audio/wav" };
    if (recorded && recorded.size > 0) return { blob: recorded, mediaType: recorded.type };
    return null;
  }

  recordAgain() {
    this.stopCapture();
    this.dropSample();
    this.patch({ step: "record", secondsLeft: RECORDING_SECONDS });
  }

  cancel() {
    if (this.get().recording) {
      this.cancelled = true;
      void this.finishRecording();
    } else {
      this.stopCapture();
    }
    this.dropSample();
    this.patch({ open: false, preparing: false, countdown: null, secondsLeft: RECORDING_SECONDS });
  }

  // replacing: a ready voice exists, so the toast says it was replaced.
  async save(replacing: boolean) {
    const { sample, sampleLanguage, saving } = this.get();
    if (saving) return;
    if (!sample) {
      this.patch({ error: NO_SAMPLE });
      this.deps.showError(NO_SAMPLE, "Save a sample before continuing");
      return;
    }
    this.patch({ saving: true, error: null });
    try {
      const form = new FormData();
      form.append("audio", sample.blob, sampleFileName(sample.mediaType));
      form.append("language", sampleLanguage);
      await this.deps.createPersonalVoice(form);
      await this.confirm(true, "Your voice was saved, but Talvane could not confirm it yet");
      this.dropSample();
      this.patch({ open: false, error: null });
      if (replacing) this.deps.showSuccess("Personal voice replaced", "Your new voice is ready");
      else this.deps.showSuccess("Personal voice created", "Your voice is ready");
    } catch (error) {
      const text = messageOf(error) || "Failed to create personal voice";
      this.patch({ error: text });
      this.deps.showError("Personal voice was not saved", text);
    } finally {
      this.patch({ saving: false });
    }
  }

  openDelete() {
    this.patch({ deleteOpen: true });
  }

  closeDelete() {
    if (!this.get().saving) this.patch({ deleteOpen: false });
  }

  async confirmDelete() {
    if (this.get().saving) return;
    this.patch({ saving: true, error: null });
    try {
      await this.deps.deletePersonalVoice();
      await this.confirm(false, "Your voice was deleted, but Talvane could not confirm it yet");
      this.patch({ deleteOpen: false, error: null });
      this.deps.showSuccess("Personal voice deleted", "Create a new voice before starting translations");
    } catch (error) {
      const text = messageOf(error) || "Failed to delete personal voice";
      this.patch({ error: text });
      this.deps.showError(text, "Your voice was not deleted");
    } finally {
      this.patch({ saving: false });
    }
  }

  // The voice block left the screen: nothing keeps recording or holds the sample.
  release() {
    clearInterval(this.ticker);
    const recordingNatively = this.get().recording && this.get().recorderKind === "native";
    this.attempt += 1;
    this.cancelled = true;
    if (recordingNatively) this.deps.invoke(STOP_COMMAND).catch(() => undefined);
    this.releaseCapture();
    this.dropSample();
    this.set({ ...INITIAL, sampleLanguage: this.get().sampleLanguage });
  }

  // Waits for a fresh app state with (or without) a voice id.
  private async confirm(wantVoice: boolean, unconfirmed: string) {
    for (let round = 1; round <= CONFIRM_ROUNDS; round += 1) {
      if (hasVoiceId(await this.deps.reloadFresh()) === wantVoice) return;
      if (round < CONFIRM_ROUNDS) await wait(CONFIRM_GAP_MS);
    }
    throw new Error(unconfirmed);
  }

  private stopCapture() {
    this.attempt += 1;
    this.cancelled = true;
    if (this.get().recorderKind === "native") this.deps.invoke(STOP_COMMAND).catch(() => undefined);
    this.releaseCapture();
  }

  private releaseCapture() {
    this.capture?.release();
    this.capture = null;
  }

  private keepSample(audio: RecordedAudio) {
    this.dropSample();
    this.patch({ sample: { ...audio, url: this.deps.createUrl(audio.blob) }, step: "review" });
  }

  private dropSample() {
    const sample = this.get().sample;
    if (!sample) return;
    this.deps.revokeUrl(sample.url);
    this.patch({ sample: null });
  }
}
