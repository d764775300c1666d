// Every settings change from the panel and the running screen: picking the current source as
// the target switches the source to Auto-detect in the same request.
import type { SettingsChange, TranslationSettings } from "../../../shared/backend/appStateTypes";
import { AUTO_DETECT } from "./languageLists";

export function settingsRequest(current: TranslationSettings | undefined, change: SettingsChange): SettingsChange {
  const request = { ...change };
  const from = current?.fromLanguage;
  if (change.toLanguage !== undefined && from !== AUTO_DETECT && change.toLanguage === from) {
    request.fromLanguage = AUTO_DETECT;
  }
  return request;
}

export const SETTINGS_FAILURE_TITLE = "Settings could not be saved";
export const SETTINGS_FAILURE_DESCRIPTION = "Your settings were not saved";
