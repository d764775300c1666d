// The desktop shell's voice recorder: two commands, and its answer turned into a sample.
export const START_COMMAND = "start_voice_sample_recording";
export const STOP_COMMAND = "stop_voice_sample_recording";
const SHORTEST_SECONDS = 0.5;
export const TOO_LITTLE_AUDIO = "Recording captured too little audio. Check your microphone and try again";

export interface RecordedAudio {
  blob: Blob;
  mediaType: string;
}

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The shell's answer to the stop command; too short or empty answers are refused.
export function nativeSample(answer: unknown): RecordedAudio {
  const record = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const base64 = typeof record.base64 === "string" ? record.base64 : "";
  const duration = typeof record.durationSeconds === "number" ? record.durationSeconds : 0;
  if (!base64 || !(duration >= SHORTEST_SECONDS)) throw new Error(TOO_LITTLE_AUDIO);
  const mediaType = typeof record.mimeType === "string" && record.mimeType ? record.mimeType : "audio/wav";
  return { blob: new Blob([decodeBase64(base64)], { type: mediaType }), mediaType };
}
