import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { EXTERNAL_URL_OPENED_EVENT, openExternalUrl } from "./openExternalUrl";

afterEach(() => {
  removeFakeShell();
});

function noticeListener() {
  const seen: string[] = [];
  const listener = (event: Event) => seen.push((event as CustomEvent<{ url: string }>).detail.url);
  window.addEventListener(EXTERNAL_URL_OPENED_EVENT, listener);
  return { seen, stop: () => window.removeEventListener(EXTERNAL_URL_OPENED_EVENT, listener) };
}

describe("opening an external URL", () => {
  it("asks the shell, and raises the notice first unless told not to", async () => {
    const invoke = installFakeShell({ open_external_url: null });
    const notices = noticeListener();
    await openExternalUrl("https://accounts.google.com/o/oauth2");
    await openExternalUrl("https://talvane.app/support/", { notice: false });
    notices.stop();
    expect(notices.seen).toEqual(["https://accounts.google.com/o/oauth2"]);
    expect(invoke.mock.calls).toEqual([
      ["open_external_url", { url: "https://accounts.google.com/o/oauth2" }],
      ["open_external_url", { url: "https://talvane.app/support/" }],
    ]);
  });

  it.each(["javascript:alert(1)", "file:///etc/passwd", "not a url"])("refuses %s before anything opens it", async (url) => {
    const invoke = installFakeShell({ open_external_url: null });
    const open = vi.spyOn(window, "open");
    const notices = noticeListener();
    await expect(openExternalUrl(url)).rejects.toThrow("Only http and https URLs can be opened externally");
    notices.stop();
    expect(notices.seen).toEqual([]);
    expect(invoke).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
  });

  it("falls back to a new window, and rethrows the shell's failure when that is refused too", async () => {
    installFakeShell({
      open_external_url: () => {
        throw "Failed to open URL: no handler";
      },
    });
    const open = vi.spyOn(window, "open").mockReturnValueOnce({ opener: window } as unknown as Window);
    await openExternalUrl("https://talvane.app/terms-conditions/", { notice: false });
    expect(open).toHaveBeenCalledWith("https://talvane.app/terms-conditions/", "_blank");
    open.mockReturnValueOnce(null);
    await expect(openExternalUrl("https://talvane.app/", { notice: false })).rejects.toThrow(
      "Failed to open URL: no handler",
    );
  });
});
