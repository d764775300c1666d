import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../../test/fakeShell";
import type { DownloadEvent } from "./downloadProgress";
import { downloadAndInstallUpdate } from "./nativeUpdater";

afterEach(removeFakeShell);

const shellEvent = (detail: unknown) => window.dispatchEvent(new CustomEvent("talvane:update-download", { detail }));

describe("download and install", () => {
  it("hears the shell's download events while the command runs, and only then", async () => {
    const heard: DownloadEvent[] = [];
    installFakeShell({
      "plugin:updater|download_and_install": () => {
        shellEvent({ event: "started", chunkLength: 0, downloaded: 0, contentLength: 100 });
        shellEvent({ event: "progress", chunkLength: 100, downloaded: 100, contentLength: 100 });
        shellEvent({ event: "finished", chunkLength: 0, downloaded: 100, contentLength: 100 });
        return null;
      },
    });
    await downloadAndInstallUpdate((event) => heard.push(event));
    shellEvent({ event: "progress", chunkLength: 1, downloaded: 101, contentLength: 100 });
    expect(heard.map((event) => event.event)).toEqual(["started", "progress", "finished"]);
  });

  it("stops listening when the install fails", async () => {
    const heard: DownloadEvent[] = [];
    installFakeShell({
      "plugin:updater|download_and_install": () => {
        throw "The update package is too large";
      },
    });
    await expect(downloadAndInstallUpdate((event) => heard.push(event))).rejects.toThrow("The update package is too large");
    shellEvent({ event: "started", downloaded: 0, contentLength: null });
    expect(heard).toEqual([]);
  });
});
