import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Dialog } from "./Dialog";

afterEach(cleanup);

function Harness({ closeButton, focusOnOpen }: { closeButton?: boolean; focusOnOpen?: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button">Behind</button>
      <Dialog
        open={open}
        onOpenChange={setOpen}
        title="Use the call microphone?"
        closeButton={closeButton}
        focusOnOpen={focusOnOpen}
        buttons={
          <>
            <button type="button">Back</button>
            <button type="button">Continue</button>
          </>
        }
      >
        <p>body</p>
      </Dialog>
    </>
  );
}

const focusedName = () => document.activeElement?.textContent;

describe("dialog", () => {
  it("closes from its Close button", () => {
    render(<Harness />);
    expect(screen.getByRole("dialog", { name: "Use the call microphone?" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("leaves the Close button out when asked", () => {
    render(<Harness closeButton={false} />);
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(screen.getByRole("button", { name: "Continue" })).toBeTruthy();
  });

  // A dialog that leaves the focus on the page: Tab from there must not reach the page's controls.
  it.each([
    ["Tab from the page body", "body", false, "Back"],
    ["Shift+Tab from the page body", "body", true, "Continue"],
    ["Tab from a control behind it", "Behind", false, "Back"],
    ["Shift+Tab from a control behind it", "Behind", true, "Continue"],
  ])("%s moves into it", (_case, from, shiftKey, expected) => {
    const { container } = render(<Harness closeButton={false} focusOnOpen={false} />);
    if (from === "Behind") (container.querySelector("button") as HTMLButtonElement).focus();
    const before = document.activeElement ?? document.body;
    expect(screen.getByRole("dialog").contains(before)).toBe(false);
    const notPrevented = fireEvent.keyDown(before, { key: "Tab", shiftKey });
    expect(notPrevented).toBe(false);
    expect(focusedName()).toBe(expected);
  });

  it("leaves Tab to the focus trap once the focus is inside", () => {
    render(<Harness closeButton={false} focusOnOpen={false} />);
    screen.getByRole("button", { name: "Back" }).focus();
    expect(fireEvent.keyDown(document.activeElement!, { key: "Tab" })).toBe(true);
    expect(focusedName()).toBe("Back");
  });
});
