// The preview's geometry in screen pixels: where the print area, the motif, its chips, the
// finding marks and the ruler ticks lie for a given element size and view transform. Pure, so
// that the drawing stays a plain map from these numbers to SVG.
import { clamp } from "../../texts/format";

export const RULER_PX = 24;
const MARGIN_PX = 44;
const MIN_FIT_SCALE = 0.05;
export const MIN_SCALE = 0.2;
export const MAX_SCALE = 40;
const WHEEL_BASE = 1.0018;
const TICK_STEP_MM = 10;
const MAJOR_EVERY_MM = 50;
const MINOR_BELOW_SCALE = 0.9;
const TICK_CORNER_PX = 28;
const CHIP_HEIGHT = 18;
const MARK_MIN_W = 2;
const MARK_MIN_H = 4;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ViewTransform {
  scale: number | null; // screen pixels per millimetre, null for "fit"
  panX: number;
  panY: number;
}

export const FIT_VIEW: ViewTransform = { scale: null, panX: 0, panY: 0 };

export interface Tick {
  at: number; // screen pixels along the ruler
  mm: number;
  major: boolean;
}

export interface GeometryInput {
  width: number; // the element's size
  height: number;
  areaMm: { width: number; height: number };
  view: ViewTransform;
  motifMm: Rect | null; // in millimetres of the area
}

export interface Geometry {
  fitScale: number;
  scale: number;
  area: Rect;
  motif: Rect | null;
  centre: { x: number; y: number };
  ticksTop: Tick[];
  ticksLeft: Tick[];
}

export function fitScale(width: number, height: number, areaMm: { width: number; height: number }): number {
  const aw = Math.max(1, width - RULER_PX - 2 * MARGIN_PX);
  const ah = Math.max(1, height - RULER_PX - 2 * MARGIN_PX);
  return Math.max(MIN_FIT_SCALE, Math.min(aw / areaMm.width, ah / areaMm.height));
}

export function previewCentre(width: number, height: number, view: ViewTransform): { x: number; y: number } {
  return { x: RULER_PX + (width - RULER_PX) / 2 + view.panX, y: RULER_PX + (height - RULER_PX) / 2 + view.panY };
}

// Only ticks inside the element are produced, so that the count stays bounded by the element's
// size and not by the zoom (40 px/mm over a 400 mm area would otherwise be thousands).
export function rulerTicks(originPx: number, lengthMm: number, scale: number, elementPx: number): Tick[] {
  const ticks: Tick[] = [];
  const step = scale < MINOR_BELOW_SCALE ? MAJOR_EVERY_MM : TICK_STEP_MM;
  const first = Math.max(0, Math.ceil((TICK_CORNER_PX - originPx) / scale / step));
  const last = Math.min(Math.floor(lengthMm / step), Math.floor((elementPx - originPx) / scale / step));
  for (let i = first; i <= last; i++) {
    const mm = i * step;
    const at = originPx + mm * scale;
    if (at < TICK_CORNER_PX || at > elementPx) continue;
    ticks.push({ at, mm, major: mm % MAJOR_EVERY_MM === 0 });
  }
  return ticks;
}

export function previewGeometry(input: GeometryInput): Geometry {
  const fit = fitScale(input.width, input.height, input.areaMm);
  const scale = input.view.scale ?? fit;
  const centre = previewCentre(input.width, input.height, input.view);
  const area: Rect = {
    x: centre.x - (input.areaMm.width * scale) / 2,
    y: centre.y - (input.areaMm.height * scale) / 2,
    width: input.areaMm.width * scale,
    height: input.areaMm.height * scale,
  };
  const motif = input.motifMm
    ? {
        x: area.x + input.motifMm.x * scale,
        y: area.y + input.motifMm.y * scale,
        width: input.motifMm.width * scale,
        height: input.motifMm.height * scale,
      }
    : null;
  return {
    fitScale: fit,
    scale,
    area,
    motif,
    centre,
    ticksTop: rulerTicks(area.x, input.areaMm.width, scale, input.width),
    ticksLeft: rulerTicks(area.y, input.areaMm.height, scale, input.height),
  };
}

export function motifRectMm(
  areaMm: { width: number; height: number },
  widthMm: number,
  heightMm: number,
  offsetTopMm: number,
  offsetCenterMm = 0,
): Rect {
  return { x: (areaMm.width - widthMm) / 2 + offsetCenterMm, y: offsetTopMm, width: widthMm, height: heightMm };
}

export function chipWidth(text: string): number {
  return text.length * 8.7 + 12;
}

// The motif's size chip: below the motif while the motif ends 9 mm above the area's bottom,
// else above it, never above the area's top nor left of its left edge.
export function motifChipPosition(motif: Rect, area: Rect, scale: number): { x: number; y: number } {
  const below = motif.y + motif.height + 9 * scale <= area.y + area.height;
  const y = below ? motif.y + motif.height + 8 : Math.max(area.y + 2, motif.y - 32);
  return { x: Math.max(area.x + 2, motif.x), y };
}

export const CHIP = { height: CHIP_HEIGHT, textX: 6, textY: 13 };

// A finding's region, in image pixels, mapped relative to the motif's bounds into the motif's
// screen rectangle; kept big enough to see.
export function markRect(region: Rect, bounds: Rect, motif: Rect): Rect {
  const sx = bounds.width > 0 ? motif.width / bounds.width : 0;
  const sy = bounds.height > 0 ? motif.height / bounds.height : 0;
  return {
    x: motif.x + (region.x - bounds.x) * sx,
    y: motif.y + (region.y - bounds.y) * sy,
    width: Math.max(MARK_MIN_W, region.width * sx),
    height: Math.max(MARK_MIN_H, region.height * sy),
  };
}

// The wheel zoom keeps the point under the pointer in place.
export function zoomAbout(
  view: ViewTransform,
  currentScale: number,
  deltaY: number,
  pointer: { x: number; y: number },
  centre: { x: number; y: number },
): ViewTransform {
  const next = clamp(currentScale * WHEEL_BASE ** -deltaY, MIN_SCALE, MAX_SCALE);
  const k = 1 - next / currentScale;
  return { scale: next, panX: view.panX + (pointer.x - centre.x) * k, panY: view.panY + (pointer.y - centre.y) * k };
}

// The image served for the preview may be smaller than the original (large, 16-bit and TIFF
// files get a reduced copy), while the report's bounds are in the original's pixels.
export function previewCrop(
  bounds: Rect,
  natural: { width: number; height: number },
  original: { widthPx: number; heightPx: number },
): Rect {
  const sx = original.widthPx > 0 && natural.width > 0 ? natural.width / original.widthPx : 1;
  const sy = original.heightPx > 0 && natural.height > 0 ? natural.height / original.heightPx : 1;
  return { x: bounds.x * sx, y: bounds.y * sy, width: bounds.width * sx, height: bounds.height * sy };
}

// A millimetre field accepts a decimal comma or point; anything else changes nothing.
export function parseMm(text: string): number | null {
  const t = text.trim().replace(",", ".");
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export function parseWidthMm(text: string, areaWidthMm: number): number | null {
  const n = parseMm(text);
  if (n === null || n <= 0) return null;
  return clamp(n, 10, areaWidthMm + 100);
}

export function parseOffsetMm(text: string, areaHeightMm: number): number | null {
  const n = parseMm(text);
  return n === null ? null : clamp(n, 0, areaHeightMm);
}
