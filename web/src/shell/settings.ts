import { useCommandQuery } from "../services";
import type { UiPreferences } from "./uiPreferences";

// The parts of the settings document the shell reads; views declare what else they need.
export interface Settings {
  ui: UiPreferences;
  onboarding?: { status: "notStarted" | "inProgress" | "done" | "skipped"; step?: number };
  [section: string]: unknown;
}

export const SETTINGS_STALE_MS = 30_000;

export function useSettings() {
  return useCommandQuery<Settings>("settings_get", undefined, { staleTime: SETTINGS_STALE_MS });
}
