import { useCommand } from "./queries";

export const SETTINGS_STALE_MS = 30_000;

export function useSettings() {
  return useCommand("settings_get", { staleTime: SETTINGS_STALE_MS });
}
