// The two language lists and the value each select shows, built from the app state.
import type { AppState, SettingsOption } from "../../../shared/backend/appStateTypes";

export const AUTO_DETECT = "Auto-detect";
const DEFAULT_TARGET = "English";

export interface LanguageChoice {
  options: SettingsOption[];
  value: string;
}

const has = (options: SettingsOption[], value: string) => options.some((option) => option.value === value);

export function sourceChoice(state: AppState | null): LanguageChoice {
  const sources = state?.settingsOptions?.sourceLanguages;
  const base = Array.isArray(sources) && sources.length ? sources : (state?.settingsOptions?.languages ?? []);
  const options = has(base, AUTO_DETECT) ? base : [{ value: AUTO_DETECT, label: AUTO_DETECT }, ...base];
  const from = state?.settings?.fromLanguage;
  return { options, value: typeof from === "string" && has(options, from) ? from : AUTO_DETECT };
}

export function targetChoice(state: AppState | null): LanguageChoice {
  const base = state?.settingsOptions?.languages ?? [];
  const current = state?.settings?.toLanguage || DEFAULT_TARGET;
  const options = has(base, current) ? base : [{ value: current, label: current }, ...base];
  const to = state?.settings?.toLanguage;
  return { options, value: typeof to === "string" && has(options, to) ? to : DEFAULT_TARGET };
}
