import { cleanup, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { DownloadProgressBar } from "../components/DownloadProgressBar";
import {
  NO_DOWNLOAD,
  downloadCaption,
  downloadPercent,
  nextDownloadProgress,
  readDownloadEvent,
  type DownloadEvent,
} from "./downloadProgress";

afterEach(cleanup);

const run = (events: DownloadEvent[]) => events.reduce(nextDownloadProgress, NO_DOWNLOAD);

describe("download progress", () => {
  it.each([
    // [name, events, percent, caption]
    ["nothing yet", [], null, "Downloading: 0.0 MB"],
    [
      "a known size, a quarter in",
      [
        { event: "started", downloaded: 0, contentLength: 20_000_000 },
        { event: "progress", downloaded: 5_000_000, contentLength: 20_000_000 },
      ],
      25,
      "Downloading: 5.0 of 20.0 MB",
    ],
    [
      "an unknown size",
      [
        { event: "started", downloaded: 0, contentLength: null },
        { event: "progress", downloaded: 1_250_000, contentLength: null },
      ],
      null,
      "Downloading: 1.3 MB",
    ],
    [
      "a late step does not go back",
      [
        { event: "started", downloaded: 0, contentLength: 10_000_000 },
        { event: "progress", downloaded: 8_000_000, contentLength: 10_000_000 },
        { event: "progress", downloaded: 6_000_000, contentLength: 10_000_000 },
      ],
      80,
      "Downloading: 8.0 of 10.0 MB",
    ],
    [
      "finished",
      [
        { event: "started", downloaded: 0, contentLength: null },
        { event: "finished", downloaded: 3_000_000, contentLength: null },
      ],
      100,
      "Downloaded. Checking and installing…",
    ],
  ] as [string, DownloadEvent[], number | null, string][])("%s", (_name, events, percent, caption) => {
    const progress = run(events);
    expect(downloadPercent(progress)).toBe(percent);
    expect(downloadCaption(progress)).toBe(caption);
  });

  it.each([
    [{ event: "progress", downloaded: 10, contentLength: 20, chunkLength: 10 }, { event: "progress", downloaded: 10, contentLength: 20 }],
    [{ event: "started", contentLength: "20" }, { event: "started", downloaded: 0, contentLength: null }],
    [{ event: "paused" }, null],
    ["progress", null],
    [null, null],
  ])("reads the shell's event %j", (detail, expected) => {
    expect(readDownloadEvent(detail)).toEqual(expected);
  });

  it("draws a bar that fills with a known size and runs without one", () => {
    const { rerender } = render(createElement(DownloadProgressBar, { progress: run([{ event: "progress", downloaded: 30, contentLength: 100 }]) }));
    const bar = screen.getByRole("progressbar", { name: "Update download" }) as HTMLProgressElement;
    expect(bar.getAttribute("value")).toBe("30");
    rerender(createElement(DownloadProgressBar, { progress: run([{ event: "progress", downloaded: 30, contentLength: null }]) }));
    expect(bar.hasAttribute("value")).toBe(false);
  });
});
