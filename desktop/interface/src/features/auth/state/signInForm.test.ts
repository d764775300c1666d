import { describe, expect, it } from "vitest";
import { alertText, confirmError, emailError, passwordError } from "./signInForm";

const INCORRECT = "Incorrect email or password. If you just created an account, confirm your email first";
const RATE = "Too many email requests. Please wait a few minutes and try again.";
const NOT_CREATED = "We couldn't create your account. Please try again";

describe("failure alert", () => {
  it.each([
    ["signin", "Invalid login credentials", INCORRECT],
    ["signin", "Email not confirmed", INCORRECT],
    ["signin", "Please CONFIRM YOUR EMAIL", INCORRECT],
    ["signin", "Your session expired. Sign in again", "Your session expired. Sign in again"],
    ["signup", "email rate limit exceeded", RATE],
    ["signup", "Password should be at least 6 characters.", NOT_CREATED],
    ["reset", "Invalid login credentials", "Invalid login credentials"],
    ["reset", "email rate limit exceeded", "email rate limit exceeded"],
  ] as const)("%s, %j → %j", (mode, message, shown) => {
    expect(alertText(mode, message)).toBe(shown);
  });
});

describe("field rules", () => {
  it.each([
    ["", "Enter your email address"],
    ["   ", "Enter your email address"],
    ["ana", "Enter a valid email address"],
    ["ana@example", "Enter a valid email address"],
    ["ana @example.com", "Enter a valid email address"],
    ["  Ana@Example.com ", null],
  ])("email %j → %j", (email, error) => {
    expect(emailError(email)).toBe(error);
  });

  it.each([
    ["signin", "", "Enter your password"],
    ["signin", "x", null],
    ["signup", "1234567", "Password must be at least 8 characters"],
    ["signup", "12345678", null],
    ["reset", "", null],
  ] as const)("password in %s %j → %j", (mode, password, error) => {
    expect(passwordError(mode, password)).toBe(error);
  });

  it.each([
    ["password1", "passwor", "Confirm your password"],
    ["password1", "password2", "Passwords do not match"],
    ["password1", "password1", null],
  ])("confirmation of %j with %j → %j", (password, confirmation, error) => {
    expect(confirmError(password, confirmation)).toBe(error);
  });
});
