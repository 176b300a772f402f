import { describe, expect, it } from "vitest";
import type { Settings, SettingsPatch } from "../../../../src/bridge/records.generated";
import { calibrationLine, calibrationStatus, calibrationWidth, installFraction, mergeSettingsPatch, projectsFolderShown, versionLine, zoomIn, zoomOut } from "../../../../src/views/settings/model";

const settings = {
  schemaVersion: 1,
  updates: { frequency: "weekly", lastCheckAt: null },
  catalog: { autoRefresh: true },
  programsDir: "/p",
  projectsDir: "/q",
  libraryRoot: null,
  downloads: { keepCache: false, maxParallel: 2 },
  linux: { appImageMode: "auto", graphicsCompat: false },
  profile: { displayName: "" },
  ui: { theme: "system", density: "normal", motion: "system", zoomPercent: 100, measureColor: "cyan", surround: { paper: "light", ink: "dark" }, calibrationPxPerMm: 3.5, singleKeyShortcuts: true, shortcutOverrides: {} },
  onboarding: { status: "done", step: 0, selectedPrograms: [], applySetup: false, updatedAt: null },
} as Settings;

describe("mergeSettingsPatch", () => {
  it.each<[string, SettingsPatch, (s: Settings) => unknown, unknown]>([
    ["zoom", { ui: { zoomPercent: 110 } }, (s) => s.ui.zoomPercent, 110],
    ["other ui fields stay", { ui: { zoomPercent: 110 } }, (s) => s.ui.theme, "system"],
    ["a null calibration removes it", { ui: { calibrationPxPerMm: null } }, (s) => s.ui.calibrationPxPerMm, null],
    ["parallel downloads", { downloads: { maxParallel: 3 } }, (s) => s.downloads, { keepCache: false, maxParallel: 3 }],
    ["keep cache", { downloads: { keepCache: true } }, (s) => s.downloads.keepCache, true],
    ["linux mode", { linux: { appImageMode: "extract" } }, (s) => s.linux, { appImageMode: "extract", graphicsCompat: false }],
    ["frequency", { updates: { frequency: "never" } }, (s) => s.updates, { frequency: "never", lastCheckAt: null }],
    ["auto refresh off", { catalog: { autoRefresh: false } }, (s) => s.catalog.autoRefresh, false],
    ["display name", { profile: { displayName: "Mia" } }, (s) => s.profile.displayName, "Mia"],
  ])("%s", (_what, patch, pick, expected) => {
    const merged = mergeSettingsPatch(settings, patch);
    expect(pick(merged)).toEqual(expected);
    expect(settings.ui.zoomPercent).toBe(100);
  });
});

describe("settings texts", () => {
  it.each([
    [null, "Nicht kalibriert: Echtgröße rechnet mit 96 dpi."],
    [3.78, "Kalibriert: 3,78 px je mm"],
    [4, "Kalibriert: 4,00 px je mm"],
  ])("calibration status of %s", (saved, text) => {
    expect(calibrationStatus(saved)).toBe(text);
  });

  it("calibration bar starts at 96 dpi and reads rounded", () => {
    expect(calibrationWidth(null)).toBeCloseTo(377.95, 2);
    expect(calibrationLine(calibrationWidth(null))).toBe("378 px = 100 mm");
    expect(calibrationWidth(3.78)).toBeCloseTo(378);
  });

  it("zoom steps stay inside 50..200", () => {
    expect([zoomIn(200), zoomIn(190), zoomOut(50), zoomOut(60)]).toEqual([200, 200, 50, 50]);
  });

  it.each([
    [{ availableVersion: "1.2.0", lastCheckAt: "x", appVersion: "1.1.0" }, "Version 1.2.0 ist verfügbar"],
    [{ availableVersion: null, lastCheckAt: "2026-12-19T10:00:00Z", appVersion: "1.1.0" }, "Plovan Studio 1.1.0 · aktuell · geprüft heute"],
    [{ availableVersion: null, lastCheckAt: null, appVersion: "1.1.0" }, "Plovan Studio 1.1.0 · noch nie geprüft"],
    [{ availableVersion: null, lastCheckAt: null, appVersion: null }, "Plovan Studio — · noch nie geprüft"],
  ])("version line %#", (input, text) => {
    expect(versionLine({ ...input, relative: () => "heute" })).toBe(text);
  });

  it.each([
    [50, 100, 0.5],
    [10, null, null],
    [10, 0, null],
  ])("install progress %i of %s", (done, length, fraction) => {
    expect(installFraction(done, length)).toBe(fraction);
  });
});

describe("the projects folder shown", () => {
  it.each<[string | null, string, { path: string; fromRoot: boolean }]>([
    [null, "~/Plovan Studio/Projekte", { path: "~/Plovan Studio/Projekte", fromRoot: false }],
    ["~/Sync/Kollektiv", "~/Plovan Studio/Projekte", { path: "~/Sync/Kollektiv/Projekte", fromRoot: true }],
    ["~/Sync/Kollektiv/", "~/Plovan Studio/Projekte", { path: "~/Sync/Kollektiv/Projekte", fromRoot: true }],
    ["D:\\Kollektiv", "C:\\Projekte", { path: "D:\\Kollektiv\\Projekte", fromRoot: true }],
  ])("with the shared folder %s", (libraryRoot, projectsDir, expected) => {
    expect(projectsFolderShown({ libraryRoot, projectsDir })).toEqual(expected);
  });
});
