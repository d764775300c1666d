// How a session failure text is sorted and put into words for the user.
const contains = (text: string, ...parts: string[]) => {
  const lower = text.toLowerCase();
  return parts.some((part) => lower.includes(part));
};

export const isMicrophoneFailure = (text: string) => contains(text, "microphone");
export const isMicrophoneAccessFailure = (text: string) => contains(text, "microphone access");
export const isPersonalVoiceRequired = (text: string) =>
  contains(
    text,
    "personal voice is required",
    "create your personal voice",
    "personal voice is disabled",
    "personal voice is not available",
  );

const EXPLANATIONS: { parts: string[]; title: string; description: string }[] = [
  {
    parts: ["no speech detected", "no speech was detected"],
    title: "Session stopped because no speech was detected",
    description: "Talvane ended the session after a long silence. Start again when you are ready.",
  },
  {
    parts: ["maximum session time"],
    title: "Session time limit reached",
    description: "Talvane stopped this session automatically after the maximum session time.",
  },
  { parts: ["personal voice is not ready"], title: "Personal voice is not ready yet", description: "Wait a moment, then try again" },
  {
    parts: ["translation engine stopped"],
    title: "Translation stopped",
    description: "Check your microphone and connection, then start again",
  },
];

export function explainFailure(text: string): { title: string; description: string } {
  const row = EXPLANATIONS.find((candidate) => contains(text, ...candidate.parts));
  if (row) return { title: row.title, description: row.description };
  return { title: "Translation could not be started", description: text || "Try again in a moment" };
}

// The text the session error alert explains, or null when it shows nothing.
export function sessionErrorText(startError: string | null, statusError: string | null | undefined): string | null {
  if (startError && !isMicrophoneAccessFailure(startError)) return startError;
  if (statusError && !isMicrophoneAccessFailure(statusError)) return statusError;
  return null;
}

export function isVoiceReady(voice: unknown): boolean {
  if (!voice || typeof voice !== "object") return false;
  const record = voice as Record<string, unknown>;
  if (!record.voiceId && !record.voice_id) return false;
  const state = record.ui_state ?? record.uiState ?? record.status;
  return typeof state === "string" && state.toLowerCase() === "ready";
}
