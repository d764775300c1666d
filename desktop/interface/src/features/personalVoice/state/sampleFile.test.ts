import { describe, expect, it } from "vitest";
import { playerTime } from "./playerTime";
import { sampleFileName } from "./sampleFile";

describe("the uploaded file's name", () => {
  it.each([
    ["audio/mp4;codecs=mp4a.40.2", "personal-voice.m4a"],
    ["audio/MPEG", "personal-voice.m4a"],
    ["audio/ogg;codecs=opus", "personal-voice.ogg"],
    ["audio/webm;codecs=opus", "personal-voice.webm"],
    ["audio/wav", "personal-voice.wav"],
    ["", "personal-voice.wav"],
  ])("%j is sent as %s", (type, name) => {
    expect(sampleFileName(type)).toBe(name);
  });
});

describe("the player's times", () => {
  it.each([
    [0, "0:00"],
    [9.9, "0:09"],
    [65, "1:05"],
    [3909, "1:05:09"],
    [null, "--:--"],
    [Number.POSITIVE_INFINITY, "--:--"],
    [Number.NaN, "--:--"],
  ])("%s s reads %s", (seconds, text) => {
    expect(playerTime(seconds)).toBe(text);
  });
});
