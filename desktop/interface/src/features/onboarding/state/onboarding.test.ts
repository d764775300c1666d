import { beforeEach, describe, expect, it } from "vitest";
import {
  isOnboardingCompleted,
  markOnboardingCompleted,
  onboardingButtons,
  shouldOpenOnboarding,
  stepBack,
  stepLabel,
  stepOn,
  type OnboardingConditions,
} from "./onboarding";

describe("guide pages", () => {
  // step, label, buttons shown, where Back and Next lead
  const cases: [number, string | null, string[], number, number][] = [
    [0, null, ["next"], 0, 1],
    [1, "Step 1 of 4", ["next"], 1, 2],
    [2, "Step 2 of 4", ["back", "next"], 1, 3],
    [3, "Step 3 of 4", ["back", "next"], 2, 4],
    [4, "Step 4 of 4", ["back", "gotIt"], 3, 4],
  ];
  it.each(cases)("step %i: label %j, buttons %j, back to %i, on to %i", (step, label, buttons, back, on) => {
    expect(stepLabel(step)).toBe(label);
    const shown = Object.entries(onboardingButtons(step))
      .filter(([, visible]) => visible)
      .map(([name]) => name);
    expect(shown).toEqual(buttons);
    expect(stepBack(step)).toBe(back);
    expect(stepOn(step)).toBe(on);
  });
});

describe("when the guide opens", () => {
  const ready: OnboardingConditions = {
    userId: "user-1",
    loggedIn: true,
    verified: true,
    mainViewShown: true,
    sessionBusy: false,
    dialogOpen: false,
    completed: false,
  };
  const cases: [string, Partial<OnboardingConditions>, boolean][] = [
    ["a verified user on a quiet main view", {}, true],
    ["no user id yet", { userId: "" }, false],
    ["the app state not logged in", { loggedIn: false }, false],
    ["the user status not verified", { verified: false }, false],
    ["the guide or account view shown", { mainViewShown: false }, false],
    ["a session running or starting", { sessionBusy: true }, false],
    ["another dialog open", { dialogOpen: true }, false],
    ["already completed by this user", { completed: true }, false],
  ];
  it.each(cases)("%s: %j opens it: %j", (_, change, opens) => {
    expect(shouldOpenOnboarding({ ...ready, ...change })).toBe(opens);
  });
});

describe("completion is kept per user", () => {
  beforeEach(() => localStorage.clear());
  it("completing as one user leaves it offered to another", () => {
    markOnboardingCompleted("user-1");
    expect(isOnboardingCompleted("user-1")).toBe(true);
    expect(isOnboardingCompleted("user-2")).toBe(false);
  });
  it.each([["true", true], ["false", false], ["1", false]])("a stored %j counts as completed: %j", (stored, completed) => {
    localStorage.setItem("talvane_onboarding_completed_v1:user-1", stored);
    expect(isOnboardingCompleted("user-1")).toBe(completed);
  });
});
