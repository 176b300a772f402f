import { call, type SettingsPatch, type UiPreferences } from "../bridge";
import { describeError, normalizeError } from "../model/errors";
import { mergeSettingsPatch } from "../model/settingsPatch";
import { cachedResult, invalidate, setCachedResult, useCommand } from "./queries";
import { toastStore } from "./stores";

export const SETTINGS_STALE_MS = 30_000;

export function useSettings() {
  return useCommand("settings_get", { staleTime: SETTINGS_STALE_MS });
}

// The one way the settings view changes a setting: the cached copy follows at once, the core's
// answer then replaces it; a refusal toasts and brings the stored values back.
export async function saveSettings(patch: SettingsPatch): Promise<void> {
  const cached = cachedResult("settings_get");
  if (cached) setCachedResult("settings_get", mergeSettingsPatch(cached, patch));
  try {
    setCachedResult("settings_get", await call("settings_update", { req: patch }));
  } catch (e) {
    toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e)).text });
    invalidate("settings_get");
  }
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
}

// The world a view draws in: the chosen theme, or the system's for "system".
export function resolveWorld(ui: Pick<UiPreferences, "theme">): "paper" | "ink" {
  if (ui.theme === "paper") return "paper";
  if (ui.theme === "ink") return "ink";
  return systemPrefersDark() ? "ink" : "paper";
}
