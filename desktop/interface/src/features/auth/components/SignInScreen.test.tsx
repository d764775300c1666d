import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SignInScreen } from "./SignInScreen";

afterEach(cleanup);

function Harness(props: { message?: string | null; onSignIn?: () => void; onSignUp?: () => void }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  return (
    <SignInScreen
      email={email}
      password={password}
      onEmailChange={setEmail}
      onPasswordChange={setPassword}
      message={props.message ?? null}
      loading={false}
      onSignIn={props.onSignIn ?? vi.fn()}
      onSignUp={props.onSignUp ?? vi.fn()}
      onGoogle={async () => undefined}
      onReset={vi.fn()}
    />
  );
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

describe("sign-in screen", () => {
  it("marks a field only once touched, and Enter submits only valid input", () => {
    const onSignIn = vi.fn();
    render(<Harness onSignIn={onSignIn} />);
    type("Email:", "ana");
    expect(screen.queryByText("Enter a valid email address")).toBeNull();
    fireEvent.blur(field("Email:"));
    expect(screen.getByText("Enter a valid email address")).toBeTruthy();
    expect(field("Email:").getAttribute("aria-invalid")).toBe("true");
    fireEvent.submit(field("Email:").form!);
    expect(screen.getByText("Enter your password")).toBeTruthy();
    expect(onSignIn).not.toHaveBeenCalled();
    type("Email:", "ana@example.com");
    type("Password:", "secret");
    fireEvent.submit(field("Password:").form!);
    expect(onSignIn).toHaveBeenCalledTimes(1);
  });

  it("hides the failure alert while the user types, and shows it again after the next submit", () => {
    render(<Harness message="Invalid login credentials" />);
    const incorrect = "Incorrect email or password. If you just created an account, confirm your email first";
    expect(screen.getByRole("alert").textContent).toBe(incorrect);
    type("Password:", "x");
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(screen.getByRole("alert").textContent).toBe(incorrect);
  });

  it("switching modes empties the fields and the marks; sign-up checks the confirmation", () => {
    const onSignUp = vi.fn();
    render(<Harness message="email rate limit exceeded" onSignUp={onSignUp} />);
    type("Email:", "ana@example.com");
    fireEvent.blur(field("Email:"));
    fireEvent.click(screen.getByRole("button", { name: "Create an account" }));
    expect(screen.getByRole("heading").textContent).toBe("Create your account");
    expect(field("Email:").value).toBe("");
    expect(screen.getByText("Password must be at least 8 characters")).toBeTruthy();
    type("Email:", "ana@example.com");
    type("Password:", "password1");
    type("Confirm password:", "password2");
    fireEvent.click(screen.getByRole("button", { name: "Create an account" }));
    expect(screen.getByText("Passwords do not match")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Too many email requests. Please wait a few minutes and try again.");
    expect(onSignUp).not.toHaveBeenCalled();
    type("Confirm password:", "password1");
    fireEvent.click(screen.getByRole("button", { name: "Create an account" }));
    expect(onSignUp).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "I already have an account" }));
    expect(screen.getByRole("heading").textContent).toBe("Already have an account?");
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    expect(screen.queryByLabelText("Password:")).toBeNull();
    expect(screen.queryByRole("button", { name: "Continue with Google" })).toBeNull();
    expect(screen.getByRole("button", { name: "Send reset link" })).toBeTruthy();
  });
});
