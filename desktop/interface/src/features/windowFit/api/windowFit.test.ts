import { describe, expect, it, vi } from "vitest";
import { fitTarget, fitWindowToContent, measureContentHeight } from "./windowFit";

describe("window fit target", () => {
  it.each([
    ["a short window grows to 600", { contentHeight: 420, workAreaHeight: 1000, currentHeight: 500 }, 600],
    ["content taller than the window", { contentHeight: 812, workAreaHeight: 1000, currentHeight: 760 }, 812],
    ["bounded by the work area minus 80", { contentHeight: 1400, workAreaHeight: 1000, currentHeight: 760 }, 920],
    ["a tiny work area still allows 600", { contentHeight: 900, workAreaHeight: 500, currentHeight: 760 }, 600],
    ["within 4 px nothing happens", { contentHeight: 764, workAreaHeight: 1000, currentHeight: 760 }, null],
    ["no monitor: the screen's available height", { contentHeight: 1400, workAreaHeight: null, currentHeight: 760 }, 820],
  ])("%s", (_name, input, expected) => {
    expect(fitTarget({ screenAvailHeight: 900, ...input })).toBe(expected);
  });

  it("measures the marked root plus the largest scroll overflow", () => {
    document.body.innerHTML = `<div data-window-fit-content><div data-fit-scroll-container id="a"></div><div data-fit-scroll-container id="b"></div></div>`;
    const root = document.querySelector<HTMLElement>("[data-window-fit-content]")!;
    vi.spyOn(root, "getBoundingClientRect").mockReturnValue({ height: 760 } as DOMRect);
    for (const [id, scroll] of [["a", 900], ["b", 1000]] as const) {
      const el = document.getElementById(id)!;
      Object.defineProperty(el, "scrollHeight", { value: scroll });
      Object.defineProperty(el, "clientHeight", { value: 700 });
    }
    expect(measureContentHeight(document, 500)).toBe(1060);
    document.body.innerHTML = "";
    expect(measureContentHeight(document, 500)).toBe(500);
  });

  it("logs a failing shell and carries on", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await fitWindowToContent({
      innerSize: async () => {
        throw new Error("no window");
      },
      monitorWorkAreaHeight: async () => null,
      setInnerSize: async () => undefined,
    });
    expect(errors).toHaveBeenCalledWith("Failed to fit window to content", expect.any(Error));
  });
});
