// The two translation modes offered as cards; the value is the latencyMode the backend takes.
export interface ModeCard {
  value: "lab" | "fast_interpreter";
  title: string;
  badge?: string;
  subtitle: string;
}

export const MODE_CARDS: ModeCard[] = [
  { value: "lab", title: "Higher quality", subtitle: "Best for natural translation" },
  { value: "fast_interpreter", title: "Faster", badge: "Risky", subtitle: "Less accurate translation" },
];

export function selectedMode(latencyMode: unknown): ModeCard["value"] {
  return latencyMode === "fast_interpreter" ? "fast_interpreter" : "lab";
}
