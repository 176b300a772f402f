// The user's look-and-feel choices become attributes of the root element, which switch the
// theme's tokens. A copy lives in local storage so the first paint already has them.
import type { MeasureColor, UiPreferences } from "../store";

// The part of the settings' ui section the page caches and applies before the first paint.
export type CachedUi = Pick<UiPreferences, "theme" | "density" | "motion" | "measureColor" | "zoomPercent" | "surround">;

export const UI_STORAGE_KEY = "plovan.ui";

const MESSFARBE: Record<MeasureColor, string | null> = {
  cyan: null,
  ink: "tinte",
  paper: "papier",
  magenta: "magenta",
};

function setOrRemove(el: HTMLElement, name: string, value: string | null): void {
  if (value === null) el.removeAttribute(name);
  else el.setAttribute(name, value);
}

const DENSITIES: ReadonlySet<string> = new Set(["compact", "normal", "large"]);
const MOTIONS: ReadonlySet<string> = new Set(["reduced", "full"]);

// A copy from local storage may be old or partial: a field that is not one of its values falls
// back to the style default instead of writing nonsense into an attribute.
export function applyUiPreferences(ui: CachedUi): void {
  const root = document.documentElement;
  setOrRemove(root, "data-theme", ui.theme === "paper" ? "light" : ui.theme === "ink" ? "dark" : null);
  setOrRemove(root, "data-density", DENSITIES.has(ui.density) ? ui.density : null);
  setOrRemove(root, "data-motion", MOTIONS.has(ui.motion) ? ui.motion : null);
  setOrRemove(root, "data-messfarbe", MESSFARBE[ui.measureColor] ?? null);
  if (typeof ui.zoomPercent === "number" && ui.zoomPercent > 0) {
    root.style.setProperty("--app-zoom", String(ui.zoomPercent / 100));
  } else {
    root.style.removeProperty("--app-zoom");
  }
  try {
    localStorage.setItem(UI_STORAGE_KEY, JSON.stringify(ui));
  } catch {
    // Storage that cannot be written only costs the early first paint.
  }
  updateBreakpoints();
}

export function applyCachedUiPreferences(): void {
  try {
    const raw = localStorage.getItem(UI_STORAGE_KEY);
    if (raw !== null) {
      const ui = JSON.parse(raw) as CachedUi;
      if (ui && typeof ui === "object") applyUiPreferences(ui);
    }
  } catch {
    // A broken copy is ignored; the settings will arrive shortly.
  }
  updateBreakpoints();
}

export function currentZoom(): number {
  const value = parseFloat(document.documentElement.style.getPropertyValue("--app-zoom"));
  return Number.isFinite(value) && value > 0 ? value : 1;
}

export function breakpointsFor(innerWidth: number, innerHeight: number, zoom: number): { bp: string; bh: string } {
  const width = innerWidth / zoom;
  const height = innerHeight / zoom;
  return {
    bp: width < 1180 ? "narrow" : width >= 1360 ? "wide" : "std",
    bh: height < 760 ? "short" : "tall",
  };
}

export function updateBreakpoints(): void {
  const { bp, bh } = breakpointsFor(window.innerWidth, window.innerHeight, currentZoom());
  document.documentElement.setAttribute("data-bp", bp);
  document.documentElement.setAttribute("data-bh", bh);
}
