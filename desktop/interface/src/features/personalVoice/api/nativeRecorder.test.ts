import { describe, expect, it } from "vitest";
import { nativeSample, TOO_LITTLE_AUDIO } from "./nativeRecorder";

describe("the shell recorder's answer", () => {
  it("decodes the Base64 audio, reading an empty media type as WAV", async () => {
    const bytes = [0, 255, 82, 73, 70, 70];
    const sample = nativeSample({ base64: btoa(String.fromCharCode(...bytes)), mimeType: "", durationSeconds: 0.5 });
    expect(sample.mediaType).toBe("audio/wav");
    expect([...new Uint8Array(await sample.blob.arrayBuffer())]).toEqual(bytes);
    expect(nativeSample({ base64: "AA==", mimeType: "audio/ogg", durationSeconds: 3 }).mediaType).toBe("audio/ogg");
  });

  it.each([
    ["0.4 s", { base64: "AA==", durationSeconds: 0.4 }],
    ["no duration", { base64: "AA==" }],
    ["no audio", { base64: "", durationSeconds: 4 }],
    ["no answer", null],
  ])("refuses %s", (_name, answer) => {
    expect(() => nativeSample(answer)).toThrow(TOO_LITTLE_AUDIO);
  });
});
