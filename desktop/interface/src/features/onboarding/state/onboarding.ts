// The first-run guide: its pages, when it opens, how its buttons move between pages, and the
// per-user record that it has been completed on this machine.
import { onboardingCompletedKey } from "../../../shared/storageKeys";

export interface OnboardingPage {
  title: string;
  text: string;
  picture?: { src: string; alt: string };
}

export const ONBOARDING_PAGES: readonly OnboardingPage[] = [
  {
    title: "Welcome to Talvane",
    text: "Sorry to ask you to complete a short setup guide before you start. It helps you set up Talvane correctly and use Listen and Broadcast with confidence.",
  },
  {
    title: "System sound",
    text: "Talvane uses the microphone and speakers selected in your desktop's Sound settings.",
  },
  {
    title: "Talvane Virtual Cable setup",
    text: "Talvane uses Talvane Virtual Cable to send translated speech to Zoom, Google Meet, Discord, Teams, and other apps. Install Talvane Virtual Cable when Talvane asks for it.",
    picture: {
      src: "/onboarding/system-audio-settings.svg",
      alt: "Your desktop's Sound settings with the personal microphone selected",
    },
  },
  {
    title: "Listen mode",
    text: "Use Listen mode to hear the translated voice yourself before a meeting. Only you hear the translation.",
  },
  {
    title: "Broadcast mode",
    text: "Use Broadcast mode when you want Zoom, Meet, Discord, Teams, or other apps to receive the translated voice. Other participants hear the translation.",
    picture: {
      src: "/onboarding/meeting-tool-audio-settings.svg",
      alt: "Meeting app audio settings with Talvane Virtual Cable Output selected",
    },
  },
];

const LAST_STEP = ONBOARDING_PAGES.length - 1;

// The welcome page has no label; the others count from 1 without it.
export function stepLabel(step: number): string | null {
  return step === 0 ? null : `Step ${step} of ${LAST_STEP}`;
}

export interface OnboardingButtons {
  back: boolean;
  next: boolean;
  gotIt: boolean;
}

// Back is left out on the first counted page so the welcome page is seen only once.
export function onboardingButtons(step: number): OnboardingButtons {
  return { back: step >= 2, next: step < LAST_STEP, gotIt: step === LAST_STEP };
}

export function stepBack(step: number): number {
  return onboardingButtons(step).back ? step - 1 : step;
}

export function stepOn(step: number): number {
  return onboardingButtons(step).next ? step + 1 : step;
}

export interface OnboardingConditions {
  userId: string;
  loggedIn: boolean;
  verified: boolean;
  mainViewShown: boolean;
  sessionBusy: boolean;
  // Any dialog (the guide itself included) already open.
  dialogOpen: boolean;
  completed: boolean;
}

export function shouldOpenOnboarding(c: OnboardingConditions): boolean {
  return !!c.userId && c.loggedIn && c.verified && c.mainViewShown && !c.sessionBusy && !c.dialogOpen && !c.completed;
}

export function isOnboardingCompleted(userId: string): boolean {
  try {
    return localStorage.getItem(onboardingCompletedKey(userId)) === "true";
  } catch {
    return false;
  }
}

export function markOnboardingCompleted(userId: string) {
  try {
    localStorage.setItem(onboardingCompletedKey(userId), "true");
  } catch {
    // without storage the guide is simply offered again next time
  }
}
