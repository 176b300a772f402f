// The settings view's pure parts: the optimistic merge of a patch, the sections and the texts
// built from values.
export { mergeSettingsPatch } from "../../model/settingsPatch";
import { texts } from "../../texts";

const t = texts.settings;

export const SECTIONS = [
  "darstellung",
  "arbeitsflaeche",
  "programme",
  "bibliothek",
  "profile",
  "updates",
  "netzwerk",
  "kuerzel",
  "ueber",
] as const;
export type Section = (typeof SECTIONS)[number];

export function sectionOf(segment: string | undefined): Section | null {
  return (SECTIONS as readonly string[]).includes(segment ?? "") ? (segment as Section) : null;
}

export const DEFAULT_PX_PER_MM = 96 / 25.4;
export const ZOOM_STEP = 10;
export const RECENT_SHOWN = 12;

export function zoomOut(zoom: number): number {
  return Math.max(50, zoom - ZOOM_STEP);
}

export function zoomIn(zoom: number): number {
  return Math.min(200, zoom + ZOOM_STEP);
}

export function calibrationWidth(saved: number | null | undefined): number {
  return (saved ?? DEFAULT_PX_PER_MM) * 100;
}

export function calibrationLine(widthPx: number): string {
  return t.calibrateLine(Math.round(widthPx));
}

export function calibrationStatus(saved: number | null | undefined): string {
  if (saved == null) return t.notCalibrated;
  return t.calibrated(saved.toFixed(2).replace(".", ","));
}

export interface VersionLineInput {
  availableVersion: string | null;
  lastCheckAt: string | null;
  appVersion: string | null;
  relative: (iso: string) => string;
}

export function versionLine({ availableVersion, lastCheckAt, appVersion, relative }: VersionLineInput): string {
  if (availableVersion) return t.versionAvailable(availableVersion);
  const version = appVersion ?? texts.common.none;
  if (lastCheckAt) return t.versionCurrent(version, relative(lastCheckAt));
  return t.versionNever(version);
}

// The install progress: a fraction, or null for a bar without a value (the length is unknown).
export function installFraction(downloaded: number, contentLength: number | null | undefined): number | null {
  if (!contentLength || contentLength <= 0) return null;
  return Math.min(1, downloaded / contentLength);
}

// The folder new projects are made in, as the core decides it: "Projekte" in the shared folder
// when one is set (the projectsDir setting then does not apply), else that setting.
export function projectsFolderShown(s: { libraryRoot: string | null; projectsDir: string }): { path: string; fromRoot: boolean } {
  if (!s.libraryRoot) return { path: s.projectsDir, fromRoot: false };
  const sep = s.libraryRoot.includes("\\") && !s.libraryRoot.includes("/") ? "\\" : "/";
  const root = s.libraryRoot.replace(/[\\/]+$/, "");
  return { path: `${root}${sep}Projekte`, fromRoot: true };
}
