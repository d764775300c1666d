import { describe, expect, it } from "vitest";
import { buildWav } from "./wavFile";

describe("the WAV file of the captured blocks", () => {
  const wav = buildWav([new Float32Array([0, 1, -1, 0.5]), new Float32Array([-0.5, 1.5, -2, Number.NaN])], 44100);
  const view = new DataView(wav.buffer);
  const text = (offset: number) => String.fromCharCode(...wav.slice(offset, offset + 4));

  it("has a mono 16-bit PCM header at the capture's rate", () => {
    expect(wav.length).toBe(44 + 8 * 2);
    expect([text(0), text(8), text(12), text(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect(view.getUint32(4, true)).toBe(36 + 16);
    expect(view.getUint32(16, true)).toBe(16);
    expect(view.getUint16(20, true)).toBe(1);
    expect(view.getUint16(22, true)).toBe(1);
    expect(view.getUint32(24, true)).toBe(44100);
    expect(view.getUint32(28, true)).toBe(88200);
    expect(view.getUint16(32, true)).toBe(2);
    expect(view.getUint16(34, true)).toBe(16);
    expect(view.getUint32(40, true)).toBe(16);
  });

  it("keeps the blocks in order, clamped, with -1 at -32768 and 1 at 32767", () => {
    const samples = Array.from({ length: 8 }, (_, i) => view.getInt16(44 + i * 2, true));
    expect(samples).toEqual([0, 32767, -32768, 16383, -16384, 32767, -32768, 0]);
  });

  it("is a bare header without audio", () => {
    const empty = buildWav([], 48000);
    expect(empty.length).toBe(44);
    expect(new DataView(empty.buffer).getUint32(40, true)).toBe(0);
  });
});
