import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Dialog } from "./Dialog";

afterEach(cleanup);

function Harness({ closeButton }: { closeButton?: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <Dialog open={open} onOpenChange={setOpen} title="Use the call microphone?" closeButton={closeButton} buttons={<button type="button">Continue</button>}>
      <p>body</p>
    </Dialog>
  );
}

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
});
