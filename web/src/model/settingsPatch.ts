import type { Settings, SettingsPatch } from "../bridge/records.generated";

// The cached settings with the patch laid over them, so a control follows the click at once.
export function mergeSettingsPatch(settings: Settings, patch: SettingsPatch): Settings {
  const next: Settings = { ...settings };
  if (patch.updates?.frequency != null) next.updates = { ...settings.updates, frequency: patch.updates.frequency };
  if (patch.catalog?.autoRefresh != null) next.catalog = { ...settings.catalog, autoRefresh: patch.catalog.autoRefresh };
  if (patch.downloads) {
    const d = { ...settings.downloads };
    if (patch.downloads.keepCache != null) d.keepCache = patch.downloads.keepCache;
    if (patch.downloads.maxParallel != null) d.maxParallel = patch.downloads.maxParallel;
    next.downloads = d;
  }
  if (patch.linux) {
    const l = { ...settings.linux };
    if (patch.linux.appImageMode != null) l.appImageMode = patch.linux.appImageMode;
    if (patch.linux.graphicsCompat != null) l.graphicsCompat = patch.linux.graphicsCompat;
    next.linux = l;
  }
  if (patch.profile?.displayName != null) next.profile = { ...settings.profile, displayName: patch.profile.displayName };
  if (patch.ui) {
    const ui = { ...settings.ui };
    for (const [key, value] of Object.entries(patch.ui)) {
      // A null calibration is a value of its own: it removes the calibration.
      if (value === undefined || (value === null && key !== "calibrationPxPerMm")) continue;
      (ui as Record<string, unknown>)[key] = value;
    }
    next.ui = ui;
  }
  return next;
}
