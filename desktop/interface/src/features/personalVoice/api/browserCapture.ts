// The web view's own capture, used when the shell's recorder is not there: the raw blocks of the
// first channel from an audio graph and, where the web view has one, a media recorder alongside.
const BLOCK_FRAMES = 4096;
const CHUNK_MS = 250;
const RECORDER_TYPES = [
  "audio/webm;codecs=opus",
  "audio/webm",
  "audio/mp4;codecs=mp4a.40.2",
  "audio/mp4",
  "audio/ogg;codecs=opus",
  "audio/ogg",
];

export interface CaptureResult {
  blocks: Float32Array[];
  sampleRate: number;
  // The media recorder's audio, or null without one.
  recorded: Blob | null;
}

export interface BrowserCapture {
  // Stops the recorder (waiting for its last data), then releases everything.
  finish(): Promise<CaptureResult>;
  release(): void;
}

// The microphone settings a voice sample is recorded with: the voice as it is.
export const SAMPLE_CONSTRAINTS: MediaStreamConstraints = {
  audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
};

export function stopTracks(stream: MediaStream) {
  for (const track of stream.getTracks()) track.stop();
}

function startRecorder(stream: MediaStream) {
  if (typeof MediaRecorder === "undefined") return null;
  const chosen = RECORDER_TYPES.find((type) => MediaRecorder.isTypeSupported?.(type)) ?? "";
  let recorder: MediaRecorder;
  try {
    recorder = chosen ? new MediaRecorder(stream, { mimeType: chosen }) : new MediaRecorder(stream);
  } catch {
    recorder = new MediaRecorder(stream);
  }
  const chunks: Blob[] = [];
  recorder.addEventListener("dataavailable", (event) => {
    if (event.data.size > 0) chunks.push(event.data);
  });
  recorder.start(CHUNK_MS);
  const stopped = () =>
    new Promise<Blob>((resolve) => {
      const done = () => resolve(new Blob(chunks, { type: recorder.mimeType || chosen || "audio/webm" }));
      if (recorder.state === "inactive") return done();
      recorder.addEventListener("stop", done, { once: true });
      recorder.requestData();
      recorder.stop();
    });
  return { recorder, stopped };
}

export async function openBrowserCapture(stream: MediaStream, onTrackEnded: () => void): Promise<BrowserCapture> {
  const context = new AudioContext();
  const source = context.createMediaStreamSource(stream);
  // The script processor hands over fixed blocks on every engine that has Web Audio.
  const processor = context.createScriptProcessor(BLOCK_FRAMES, 1, 1);
  const blocks: Float32Array[] = [];
  processor.onaudioprocess = (event) => blocks.push(new Float32Array(event.inputBuffer.getChannelData(0)));
  source.connect(processor);
  processor.connect(context.destination);
  const track = stream.getAudioTracks()[0];
  track?.addEventListener("ended", onTrackEnded);
  let recording: ReturnType<typeof startRecorder> = null;
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    track?.removeEventListener("ended", onTrackEnded);
    processor.onaudioprocess = null;
    processor.disconnect();
    source.disconnect();
    if (recording && recording.recorder.state !== "inactive") recording.recorder.stop();
    stopTracks(stream);
    void context.close().catch(() => undefined);
  };
  try {
    if (context.state === "suspended") await context.resume();
    recording = startRecorder(stream);
  } catch (error) {
    release();
    throw error;
  }
  return {
    release,
    async finish() {
      const recorded = recording ? await recording.stopped() : null;
      const sampleRate = context.sampleRate;
      release();
      return { blocks, sampleRate, recorded };
    },
  };
}
