import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AccountAnswer } from "../api/accountRequests";
import { AccountView } from "./AccountView";

afterEach(cleanup);

function show(provider: string, changePassword = vi.fn(async (): Promise<AccountAnswer> => ({ ok: true, message: null }))) {
  render(
    <AccountView
      email="ana@example.com"
      provider={provider}
      onBack={vi.fn()}
      onLogOut={vi.fn()}
      changePassword={changePassword}
      deleteAccount={vi.fn(async (): Promise<AccountAnswer> => ({ ok: true, message: null }))}
      onDeleted={vi.fn()}
    />,
  );
  return changePassword;
}

describe("account view", () => {
  it.each([
    ["google", false, true, true],
    ["email", true, true, false],
    ["github", false, false, false],
  ])("for %s: change password %s, delete %s, Google line %s", (provider, change, remove, googleLine) => {
    show(provider);
    expect(!!screen.queryByRole("button", { name: "Change password" })).toBe(change);
    expect(!!screen.queryByRole("button", { name: "Delete account" })).toBe(remove);
    expect(!!screen.queryByText("Your account uses Google sign-in. Password is managed by Google.")).toBe(googleLine);
  });

  it("shows the hosted service's 'Current password is incorrect' under the current password", async () => {
    const send = show("email", vi.fn(async (): Promise<AccountAnswer> => ({ ok: false, error: "Current password is incorrect" })));
    fireEvent.click(screen.getByRole("button", { name: "Change password" }));
    const dialog = screen.getByRole("dialog", { name: "Change password" });
    const save = screen.getByRole("button", { name: "Save password" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Current password:"), { target: { value: "wrong" } });
    fireEvent.change(screen.getByLabelText("New password:"), { target: { value: "short" } });
    expect(screen.getByText("New password must be at least 8 characters")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("New password:"), { target: { value: "password9" } });
    fireEvent.change(screen.getByLabelText("Confirm new password:"), { target: { value: "password9" } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(screen.getByText("Current password is incorrect")).toBeTruthy());
    expect(send).toHaveBeenCalledWith("wrong", "password9");
    expect(screen.getByLabelText("Current password:").getAttribute("aria-invalid")).toBe("true");
    expect(dialog.isConnected).toBe(true);
  });
});
