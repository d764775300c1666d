// The app state as the interface reads it; the backend sends more, which is kept untouched.
export type PreviewState = "testing" | "broadcasting" | "quick_expanded";
export type SessionMode = "testing" | "broadcasting" | null;

export interface SessionStatus {
  running: boolean;
  ready: boolean;
  mode: SessionMode;
  error: string | null;
  warning: string | null;
}

export interface TranslationLogEntry {
  id: string;
  type: string;
  timestamp: string;
  text: string;
}

export interface TranslationSettings {
  fromLanguage?: string;
  toLanguage?: string;
  latencyMode?: string;
  [field: string]: unknown;
}

export type SettingsChange = Partial<Pick<TranslationSettings, "fromLanguage" | "toLanguage" | "latencyMode">>;

export interface SettingsOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface UserStatus {
  isLoggedIn?: boolean;
  email?: string | null;
  status_verified?: unknown;
  error?: unknown;
  custom_voice?: unknown;
  [field: string]: unknown;
}

export interface AppState {
  previewState?: PreviewState | string;
  sessionStatus?: SessionStatus;
  translationLog?: TranslationLogEntry[];
  settings?: TranslationSettings;
  settingsOptions?: { sourceLanguages?: SettingsOption[]; languages?: SettingsOption[] };
  user?: { email?: string | null; [field: string]: unknown } | null;
  userStatus?: UserStatus | null;
  customVoice?: unknown;
  audioDevices?: { virtualAudioInstalled?: boolean; [field: string]: unknown };
  [field: string]: unknown;
}

export interface LiveState {
  sessionStatus?: SessionStatus;
  translationLog?: TranslationLogEntry[];
}

export function isRunningPreview(state: AppState | null | undefined): boolean {
  return state?.previewState === "testing" || state?.previewState === "broadcasting";
}
