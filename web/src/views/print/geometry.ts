// The preview's geometry in screen pixels: where the print area, the motif, its chips, the
// finding marks and the ruler ticks lie for a given element size and view. Pure, so that the
// drawing stays a plain map from these numbers to SVG. Fit, zoom and pan are the shared
// viewport's; the print check only says how its stage is laid out.
import { clamp, parseDecimal } from "../../texts/format";
import { centreOf, fitScaleOf, placeContent, type Viewport, type ViewportFrame, type ViewportLayout } from "../../model/viewport";

export const RULER_PX = 24;
const TICK_STEP_MM = 10;
const MAJOR_EVERY_MM = 50;
const MINOR_BELOW_SCALE = 0.9;
const TICK_CORNER_PX = 28;
const CHIP_HEIGHT = 18;
const MARK_MIN_W = 2;
const MARK_MIN_H = 4;

// Rulers along the top and left, room around the area for its chips, and a zoom from
// 0.2 to 40 screen pixels per millimetre.
export const PRINT_LAYOUT: ViewportLayout = { originX: RULER_PX, originY: RULER_PX, margin: 44, minScale: 0.2, maxScale: 40, minFitScale: 0.05 };

export function printFrame(width: number, height: number, areaMm: { width: number; height: number }): ViewportFrame {
  return { ...PRINT_LAYOUT, width, height, contentWidth: areaMm.width, contentHeight: areaMm.height };
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Tick {
  at: number; // screen pixels along the ruler
  mm: number;
  major: boolean;
}

export interface GeometryInput {
  width: number; // the element's size
  height: number;
  areaMm: { width: number; height: number };
  view: Viewport; // in screen pixels per millimetre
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
  const frame = printFrame(input.width, input.height, input.areaMm);
  const placed = placeContent(input.view, frame);
  const { scale } = placed;
  const area: Rect = { x: placed.x, y: placed.y, width: placed.width, height: placed.height };
  const motif = input.motifMm
    ? {
        x: area.x + input.motifMm.x * scale,
        y: area.y + input.motifMm.y * scale,
        width: input.motifMm.width * scale,
        height: input.motifMm.height * scale,
      }
    : null;
  return {
    fitScale: fitScaleOf(frame),
    scale,
    area,
    motif,
    centre: centreOf(input.view, frame),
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
export function parseWidthMm(text: string, areaWidthMm: number): number | null {
  const n = parseDecimal(text);
  if (n === null || n <= 0) return null;
  return clamp(n, 10, areaWidthMm + 100);
}

export function parseOffsetMm(text: string, areaHeightMm: number): number | null {
  const n = parseDecimal(text);
  return n === null ? null : clamp(n, 0, areaHeightMm);
}
