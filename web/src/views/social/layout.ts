// A social template and the user's document become a layout: every layer placed in canvas
// pixels, texts fitted, images cropped around their focal point, and the measurement's warnings.
import { unreachable } from "../../model/errors";
import type { Fill, Rect, Size, SocialLayer, SocialTemplate } from "../../store";
import { EPS, fitText, letterSpacingPx, type Measure } from "./text";

export const REFERENCE_WIDTH = 1080;
export const MIN_TEXT_PX = 28;
export const CONTRAST_TARGET = 4.5;
export const BACKGROUND_KEY = "background";

// ---- colours ----

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

export function parseColor(text: string): Rgba | null {
  const m = /^#?([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text);
  if (!m) return null;
  let hex = m[1]!;
  if (hex.length <= 4) hex = [...hex].map((c) => c + c).join("");
  const byte = (i: number) => parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return { r: byte(0), g: byte(1), b: byte(2), a: hex.length === 8 ? byte(3) / 255 : 1 };
}

const linear = (c: number) => {
  const s = c / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
};

export function luminance(c: Rgba): number {
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

export function contrastRatio(x: Rgba, y: Rgba): number {
  const a = luminance(x);
  const b = luminance(y);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

export function mixColor(top: Rgba, bottom: Rgba, alpha: number): Rgba {
  const t = Math.min(1, Math.max(0, alpha));
  const mix = (p: number, q: number) => t * p + (1 - t) * q;
  return { r: mix(top.r, bottom.r), g: mix(top.g, bottom.g), b: mix(top.b, bottom.b), a: 1 };
}

// Unknown (null) for an image fill or a gradient without one valid stop.
export function fillColors(fill: Fill | PlacedFill): Rgba[] | null {
  switch (fill.type) {
    case "solid": {
      const c = parseColor(fill.color);
      return c ? [c] : null;
    }
    case "linearGradient": {
      const list = fill.stops.map((s) => parseColor(s.color)).filter((c): c is Rgba => c !== null);
      return list.length > 0 ? list : null;
    }
    case "image":
      return null;
    default:
      return unreachable(fill, "Fill");
  }
}

// ---- images ----

export interface ImageFit {
  src: Rect;
  dst: Rect;
  scale: number;
}

export interface Point {
  x: number;
  y: number;
}

export function fitImage(image: Size, target: Rect, focal: Point | null, fit: "cover" | "contain"): ImageFit | null {
  if (image.width <= EPS || image.height <= EPS || target.width <= EPS || target.height <= EPS) return null;
  if (fit === "contain") {
    const s = Math.min(target.width / image.width, target.height / image.height);
    const w = image.width * s;
    const h = image.height * s;
    return {
      src: { x: 0, y: 0, width: image.width, height: image.height },
      dst: { x: target.x + (target.width - w) / 2, y: target.y + (target.height - h) / 2, width: w, height: h },
      scale: s,
    };
  }
  const s = Math.max(target.width / image.width, target.height / image.height);
  const ww = target.width / s;
  const wh = target.height / s;
  const fx = focal && Number.isFinite(focal.x) ? focal.x : image.width / 2;
  const fy = focal && Number.isFinite(focal.y) ? focal.y : image.height / 2;
  const clamp = (v: number, hi: number) => Math.min(Math.max(v, 0), Math.max(0, hi));
  return {
    src: { x: clamp(fx - ww / 2, image.width - ww), y: clamp(fy - wh / 2, image.height - wh), width: ww, height: wh },
    dst: { ...target },
    scale: s,
  };
}

export interface Resolution {
  ratio: number;
  availablePx: number;
  neededPx: number;
  sufficient: boolean;
}

export function fitResolution(fit: ImageFit): Resolution {
  const ratio = fit.src.width / fit.dst.width;
  return {
    ratio,
    availablePx: Math.floor(fit.src.width + EPS),
    neededPx: Math.ceil(fit.dst.width - EPS),
    sufficient: ratio >= 1 - EPS,
  };
}

// ---- safe zones ----

export type ZoneSide = "top" | "bottom" | "left" | "right";
const SIDES: ZoneSide[] = ["top", "bottom", "left", "right"];

export function zoneSide(zone: Rect, canvas: Size): ZoneSide | null {
  if (zone.width <= EPS || zone.height <= EPS) return null;
  if (zone.width >= zone.height) return zone.y <= canvas.height - (zone.y + zone.height) ? "top" : "bottom";
  return zone.x <= canvas.width - (zone.x + zone.width) ? "left" : "right";
}

function intersect(a: Rect, b: Rect): Rect | null {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const w = Math.min(a.x + a.width, b.x + b.width) - x;
  const h = Math.min(a.y + a.height, b.y + b.height) - y;
  return w > EPS && h > EPS ? { x, y, width: w, height: h } : null;
}

function union(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
}

export interface ZoneHit {
  side: ZoneSide;
  depth: number;
  overlap: Rect;
  zones: number[];
}

// The hits of all boxes of one layer, merged per side in the order top, bottom, left, right.
export function zoneHits(boxes: readonly Rect[], zones: readonly Rect[], canvas: Size): ZoneHit[] {
  const merged = new Map<ZoneSide, ZoneHit>();
  for (const box of boxes) {
    zones.forEach((zone, index) => {
      const side = zoneSide(zone, canvas);
      if (!side) return;
      const o = intersect(box, zone);
      if (!o) return;
      const depth =
        side === "top"
          ? zone.y + zone.height - o.y
          : side === "bottom"
            ? o.y + o.height - zone.y
            : side === "left"
              ? zone.x + zone.width - o.x
              : o.x + o.width - zone.x;
      const hit = merged.get(side);
      if (!hit) merged.set(side, { side, depth, overlap: o, zones: [index] });
      else {
        hit.depth = Math.max(hit.depth, depth);
        hit.overlap = union(hit.overlap, o);
        if (!hit.zones.includes(index)) hit.zones.push(index);
      }
    });
  }
  return SIDES.flatMap((s) => (merged.has(s) ? [merged.get(s)!] : []));
}

// ---- layout ----

export type PlacedFill =
  | { type: "solid"; color: string }
  | { type: "linearGradient"; angleDeg: number; stops: { at: number; color: string }[] }
  | { type: "image"; url: string; fit: "cover" | "contain"; crop: ImageFit | null };

export interface PlacedLine {
  text: string;
  x: number;
  y: number;
  width: number;
}

export type PlacedLayer =
  | { type: "image"; id: string; slot: string; rect: Rect; fit: "cover" | "contain"; radiusPx: number; url: string | null; crop: ImageFit | null }
  | {
      type: "text";
      id: string;
      slot: string;
      rect: Rect;
      fontFamily: string;
      fontWeight: number;
      fontSizePx: number;
      letterSpacingEm: number;
      color: string;
      align: "left" | "center" | "right";
      valign: "top" | "middle" | "bottom";
      lineHeightPx: number;
      lines: PlacedLine[];
      bounds: Rect | null;
      truncated: boolean;
      overflowsHeight: boolean;
    }
  | { type: "shape"; id: string; rect: Rect; fill: PlacedFill; radiusPx: number; opacity: number }
  | { type: "logo"; id: string; rect: Rect; variant: "dark" | "light"; url: string | null }
  | { type: "grain"; id: string; opacity: number; seed: number }
  | { type: "scanlines"; id: string; opacity: number; spacingPx: number };

export type SocialWarning =
  | { kind: "textInZone"; layerId: string; side: ZoneSide; overlapPx: number }
  | { kind: "imageInZone"; layerId: string; side: ZoneSide; overlapPx: number }
  | { kind: "lowContrast"; layerId: string; ratio: number }
  | { kind: "smallText"; layerId: string; sizePx: number; minPx: number }
  | { kind: "lowResImage"; layerId: string; widthPx: number; neededPx: number }
  | { kind: "textTruncated"; layerId: string }
  | { kind: "missingRequiredImage"; slot: string }
  | { kind: "fontMissing"; family: string };

export interface SocialLayout {
  size: Size;
  background: PlacedFill;
  layers: PlacedLayer[];
  warnings: SocialWarning[];
}

export interface SocialImageRef {
  relPath: string;
  focal: Point;
}

export interface SocialDocumentData {
  templateId: string;
  format: SocialTemplate["format"];
  texts: Record<string, string>;
  images: Record<string, SocialImageRef | null>;
  colorOverrides: Record<string, string>;
  exportFormat: "png" | "jpeg";
}

export interface FontStyleSpec {
  fontFamily: string;
  fontWeight: number;
  letterSpacingEm: number;
}

export interface LayoutEnv {
  measureFor: (style: FontStyleSpec) => (text: string, sizePx: number) => number;
  assetUrl: (relPath: string) => string;
  logoUrl: (variant: "dark" | "light") => string | null;
  imageSize: (url: string) => Size | null;
  isFontAvailable?: (family: string, weight: number) => boolean;
}

const round2 = (v: number) => Math.round(v * 100) / 100;
const floor2 = (v: number) => Math.floor(v * 100 + EPS) / 100;

function placeFill(fill: Fill, rect: Rect, override: string | undefined, env: LayoutEnv): PlacedFill {
  switch (fill.type) {
    case "solid":
      return { type: "solid", color: override ?? fill.color };
    case "linearGradient":
      return { type: "linearGradient", angleDeg: fill.angleDeg, stops: fill.stops.map((s) => ({ ...s })) };
    case "image": {
      const size = env.imageSize(fill.url);
      return { type: "image", url: fill.url, fit: fill.fit, crop: size ? fitImage(size, rect, null, fill.fit) : null };
    }
    default:
      return unreachable(fill, "Fill");
  }
}

const covers = (outer: Rect, inner: Rect) =>
  outer.x <= inner.x + EPS &&
  outer.y <= inner.y + EPS &&
  outer.x + outer.width >= inner.x + inner.width - EPS &&
  outer.y + outer.height >= inner.y + inner.height - EPS;

const overlaps = (a: Rect, b: Rect) => intersect(a, b) !== null;

// The colours that can lie under `bounds` below layer `below` (exclusive); null when unknown.
export function backdropColors(layers: readonly PlacedLayer[], below: number, bounds: Rect, background: PlacedFill): Rgba[] | null {
  for (let i = below - 1; i >= 0; i--) {
    const layer = layers[i]!;
    if (layer.type === "image") {
      if (layer.url !== null && overlaps(layer.rect, bounds)) return null;
      continue;
    }
    if (layer.type !== "shape" || !overlaps(layer.rect, bounds)) continue;
    const own = fillColors(layer.fill);
    if (!own) return null;
    const full = covers(layer.rect, bounds);
    const opaque = layer.opacity >= 0.999;
    if (full && opaque) return own;
    const under = backdropColors(layers, i, bounds, background);
    if (!under) return null;
    const mine = opaque ? own : own.flatMap((c) => under.map((u) => mixColor(c, u, layer.opacity)));
    return full ? mine : [...mine, ...under];
  }
  return fillColors(background);
}

export function textContrast(color: string, backdrop: readonly Rgba[] | null): number | null {
  const c = parseColor(color);
  if (!c || !backdrop || backdrop.length === 0) return null;
  let worst = Infinity;
  for (const b of backdrop) worst = Math.min(worst, contrastRatio(c.a < 1 ? mixColor(c, b, c.a) : c, b));
  return worst;
}

function placeLines(lines: string[], rect: Rect, sizePx: number, factor: number, align: "left" | "center" | "right", valign: "top" | "middle" | "bottom", measure: Measure) {
  const lh = sizePx * factor;
  const block = lines.length * lh;
  const top =
    valign === "top"
      ? rect.y
      : valign === "middle"
        ? rect.y + (rect.height - block) / 2
        : valign === "bottom"
          ? rect.y + rect.height - block
          : unreachable(valign, "valign");
  const x =
    align === "left" ? rect.x : align === "center" ? rect.x + rect.width / 2 : align === "right" ? rect.x + rect.width : unreachable(align, "align");
  const placed: PlacedLine[] = [];
  const boxes: Rect[] = [];
  lines.forEach((text, i) => {
    const width = measure(text);
    const y = top + (i + 0.5) * lh;
    placed.push({ text, x, y, width });
    const left = align === "left" ? x : align === "center" ? x - width / 2 : x - width;
    boxes.push({ x: left, y: y - lh / 2, width, height: lh });
  });
  const bounds = boxes.length === 0 ? null : boxes.reduce(union);
  return { lineHeightPx: lh, lines: placed, boxes, bounds };
}

function transformText(text: string, transform: "none" | "uppercase"): string {
  switch (transform) {
    case "none":
      return text;
    case "uppercase":
      return text.toLocaleUpperCase("de");
    default:
      return unreachable(transform, "Text-Transform");
  }
}

export function layoutSocial(template: SocialTemplate, doc: Pick<SocialDocumentData, "texts" | "images" | "colorOverrides">, env: LayoutEnv): SocialLayout {
  const canvas = template.size;
  const full: Rect = { x: 0, y: 0, width: canvas.width, height: canvas.height };
  const background = placeFill(template.background, full, doc.colorOverrides[BACKGROUND_KEY], env);
  const layers: PlacedLayer[] = [];
  const warnings: SocialWarning[] = [];
  const missingSlots = new Set<string>();
  const reportedFonts = new Set<string>();
  const minText = (MIN_TEXT_PX * canvas.width) / REFERENCE_WIDTH;

  const zoneWarnings = (kind: "textInZone" | "imageInZone", layerId: string, boxes: Rect[]) => {
    for (const hit of zoneHits(boxes, template.safeZones, canvas)) warnings.push({ kind, layerId, side: hit.side, overlapPx: round2(hit.depth) });
  };

  template.layers.forEach((layer: SocialLayer) => {
    switch (layer.type) {
      case "image": {
        const ref = doc.images[layer.slot] ?? null;
        if (!ref) {
          layers.push({ type: "image", id: layer.id, slot: layer.slot, rect: layer.rect, fit: layer.fit, radiusPx: layer.radiusPx, url: null, crop: null });
          if (layer.required && !missingSlots.has(layer.slot)) {
            missingSlots.add(layer.slot);
            warnings.push({ kind: "missingRequiredImage", slot: layer.slot });
          }
          return;
        }
        const url = env.assetUrl(ref.relPath);
        const size = env.imageSize(url);
        const crop = size ? fitImage(size, layer.rect, ref.focal, layer.fit) : null;
        layers.push({ type: "image", id: layer.id, slot: layer.slot, rect: layer.rect, fit: layer.fit, radiusPx: layer.radiusPx, url, crop });
        if (crop) {
          const res = fitResolution(crop);
          if (!res.sufficient) warnings.push({ kind: "lowResImage", layerId: layer.id, widthPx: res.availablePx, neededPx: res.neededPx });
          if (layer.required) zoneWarnings("imageInZone", layer.id, [crop.dst]);
        }
        return;
      }
      case "text": {
        const style = { fontFamily: layer.fontFamily, fontWeight: layer.fontWeight, letterSpacingEm: layer.letterSpacingEm };
        const measureSized = env.measureFor(style);
        const measureAt = (size: number) => (t: string) => measureSized(t, size);
        const raw = doc.texts[layer.slot] ?? layer.defaultText;
        const text = transformText(raw, layer.transform);
        const fit = fitText(
          text,
          { sizePx: layer.sizePx, minSizePx: layer.minSizePx, maxLines: layer.maxLines, lineHeight: layer.lineHeight, width: layer.rect.width, height: layer.rect.height },
          measureAt,
        );
        const factor = layer.lineHeight > 0 ? layer.lineHeight : 1;
        const placed = placeLines(fit.lines, layer.rect, fit.sizePx, factor, layer.align, layer.valign, measureAt(fit.sizePx));
        const color = doc.colorOverrides[layer.id] ?? layer.color;
        const index = layers.length;
        layers.push({
          type: "text",
          id: layer.id,
          slot: layer.slot,
          rect: layer.rect,
          fontFamily: layer.fontFamily,
          fontWeight: layer.fontWeight,
          fontSizePx: fit.sizePx,
          letterSpacingEm: layer.letterSpacingEm,
          color,
          align: layer.align,
          valign: layer.valign,
          lineHeightPx: placed.lineHeightPx,
          lines: placed.lines,
          bounds: placed.bounds,
          truncated: fit.truncated,
          overflowsHeight: fit.overflowsHeight,
        });
        if (env.isFontAvailable && !reportedFonts.has(layer.fontFamily) && !env.isFontAvailable(layer.fontFamily, layer.fontWeight)) {
          reportedFonts.add(layer.fontFamily);
          warnings.push({ kind: "fontMissing", family: layer.fontFamily });
        }
        if (placed.lines.length === 0 || !placed.bounds) return;
        if (fit.truncated) warnings.push({ kind: "textTruncated", layerId: layer.id });
        if (fit.sizePx < minText - EPS) warnings.push({ kind: "smallText", layerId: layer.id, sizePx: round2(fit.sizePx), minPx: round2(minText) });
        const ratio = textContrast(color, backdropColors(layers, index, placed.bounds, background));
        if (ratio !== null && ratio < CONTRAST_TARGET) warnings.push({ kind: "lowContrast", layerId: layer.id, ratio: floor2(ratio) });
        zoneWarnings("textInZone", layer.id, placed.boxes);
        return;
      }
      case "shape":
        layers.push({
          type: "shape",
          id: layer.id,
          rect: layer.rect,
          fill: placeFill(layer.fill, layer.rect, doc.colorOverrides[layer.id], env),
          radiusPx: layer.radiusPx,
          opacity: layer.opacity,
        });
        return;
      case "logo":
        layers.push({ type: "logo", id: layer.id, rect: layer.rect, variant: layer.variant, url: env.logoUrl(layer.variant) });
        return;
      case "grain":
        layers.push({ type: "grain", id: layer.id, opacity: layer.opacity, seed: layer.seed });
        return;
      case "scanlines":
        layers.push({ type: "scanlines", id: layer.id, opacity: layer.opacity, spacingPx: layer.spacingPx });
        return;
      default:
        unreachable(layer, "SocialLayer");
    }
  });
  return { size: { ...canvas }, background, layers, warnings };
}

// The distinct URLs a layout draws from.
export function layoutImageUrls(layout: SocialLayout): string[] {
  const urls = new Set<string>();
  if (layout.background.type === "image") urls.add(layout.background.url);
  for (const layer of layout.layers) {
    if ((layer.type === "image" || layer.type === "logo") && layer.url) urls.add(layer.url);
    if (layer.type === "shape" && layer.fill.type === "image") urls.add(layer.fill.url);
  }
  return [...urls];
}

// The distinct (weight, family) pairs of a template's texts.
export function templateFonts(template: SocialTemplate): { weight: number; family: string }[] {
  const seen = new Map<string, { weight: number; family: string }>();
  for (const layer of template.layers) {
    if (layer.type !== "text") continue;
    const key = `${layer.fontWeight}|${layer.fontFamily}`;
    if (!seen.has(key)) seen.set(key, { weight: layer.fontWeight, family: layer.fontFamily });
  }
  return [...seen.values()];
}

export { letterSpacingPx };
