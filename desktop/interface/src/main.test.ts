import { describe, expect, it, vi } from "vitest";

describe("mounting", () => {
  it("logs and shows nothing when the page has no root element", async () => {
    document.body.innerHTML = "";
    delete document.documentElement.dataset.talvaneMounted;
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await import("./main");
    expect(errors).toHaveBeenCalledWith("Talvane boot failed", "Missing #root element");
    expect(document.documentElement.dataset.talvaneMounted).toBeUndefined();
    expect(document.body.innerHTML).toBe("");
  });
});
