// The voice block's icons, drawn in the text colour.
const common = {
  "aria-hidden": true,
  width: 20,
  height: 20,
  viewBox: "0 0 20 20",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.6,
  strokeLinecap: "round",
  strokeLinejoin: "round",
} as const;

export function VoiceIcon() {
  return (
    <svg {...common}>
      <rect x="7" y="2.5" width="6" height="10" rx="3" />
      <path d="M4 9.5a6 6 0 0 0 12 0M10 15.5v2.5" />
    </svg>
  );
}

export function DeleteIcon() {
  return (
    <svg {...common}>
      <path d="M3.5 5.5h13M8 5.5V3.5h4v2M5.5 5.5l.8 11h7.4l.8-11M8.5 8.5v5M11.5 8.5v5" />
    </svg>
  );
}

export function ReplaceIcon() {
  return (
    <svg {...common}>
      <path d="M15.5 7.5A6 6 0 0 0 4.7 6M4.5 12.5A6 6 0 0 0 15.3 14M4.5 2.5V6h3.5M15.5 17.5V14H12" />
    </svg>
  );
}

export function PlayIcon() {
  return (
    <svg {...common} fill="currentColor" stroke="none">
      <path d="M6 3.5v13l11-6.5z" />
    </svg>
  );
}

export function PauseIcon() {
  return (
    <svg {...common} fill="currentColor" stroke="none">
      <rect x="5" y="3.5" width="3.5" height="13" rx="1" />
      <rect x="11.5" y="3.5" width="3.5" height="13" rx="1" />
    </svg>
  );
}
