// Painting a social layout, encoding it for the export, and what painting needs from the page:
// decoded bitmaps, the brand's fonts and a measuring surface.
import { unreachable } from "../../model/errors";
import type { Brand, Rect, Size, SocialTemplate } from "../../store";
import { fitImage, type ImageFit, type PlacedFill, type PlacedLayer, type SocialLayout, templateFonts, type FontStyleSpec } from "./layout";
import { fontString, letterSpacingPx } from "./text";

export type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
export interface Bitmap {
  width: number;
  height: number;
}
export type Bitmaps = ReadonlyMap<string, CanvasImageSource & Bitmap>;

export const JPEG_QUALITY = 0.9;

// ---- pixel effects ----

export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A pane is grained anew for every key with the same seed, so the noise of a few sizes is kept
// rather than drawn from the generator pixel by pixel each time.
const NOISE_KEPT = 4;
const noises = new Map<string, Float64Array>();

function noiseOf(count: number, amplitude: number, seed: number): Float64Array {
  const key = `${count}|${amplitude}|${seed >>> 0}`;
  let noise = noises.get(key);
  if (!noise) {
    const next = mulberry32(seed);
    noise = new Float64Array(count);
    for (let i = 0; i < count; i++) noise[i] = (2 * next() - 1) * amplitude;
    if (noises.size >= NOISE_KEPT) noises.delete(noises.keys().next().value!);
  }
  noises.delete(key);
  noises.set(key, noise);
  return noise;
}

// Noise on red, green and blue of RGBA pixels; alpha stays.
export function addGrain(pixels: Uint8ClampedArray, opacity: number, seed: number): void {
  const noise = noiseOf(pixels.length >> 2, Math.max(0, opacity) * 255, seed);
  for (let i = 0, p = 0; i + 3 < pixels.length; i += 4, p++) {
    const n = noise[p]!;
    pixels[i] = pixels[i]! + n;
    pixels[i + 1] = pixels[i + 1]! + n;
    pixels[i + 2] = pixels[i + 2]! + n;
  }
}

// ---- shapes ----

export function roundedRectPath(ctx: Ctx2D, r: Rect, radius: number): void {
  const rad = Math.min(Math.max(0, radius), Math.min(r.width, r.height) / 2);
  ctx.beginPath();
  if (rad <= 0) {
    ctx.rect(r.x, r.y, r.width, r.height);
    return;
  }
  const { x, y, width: w, height: h } = r;
  ctx.moveTo(x + rad, y);
  ctx.lineTo(x + w - rad, y);
  ctx.arc(x + w - rad, y + rad, rad, -Math.PI / 2, 0);
  ctx.lineTo(x + w, y + h - rad);
  ctx.arc(x + w - rad, y + h - rad, rad, 0, Math.PI / 2);
  ctx.lineTo(x + rad, y + h);
  ctx.arc(x + rad, y + h - rad, rad, Math.PI / 2, Math.PI);
  ctx.lineTo(x, y + rad);
  ctx.arc(x + rad, y + rad, rad, Math.PI, (3 * Math.PI) / 2);
  ctx.closePath();
}

// The gradient's line through the rectangle's centre; 0° points up, 90° to the right.
export function gradientLine(r: Rect, angleDeg: number): [number, number, number, number] {
  const t = (angleDeg * Math.PI) / 180;
  const dx = Math.sin(t);
  const dy = -Math.cos(t);
  const half = (Math.abs(r.width * dx) + Math.abs(r.height * dy)) / 2;
  const cx = r.x + r.width / 2;
  const cy = r.y + r.height / 2;
  return [cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half];
}

function drawBitmap(ctx: Ctx2D, bitmap: CanvasImageSource & Bitmap, crop: ImageFit | null, rect: Rect, fit: "cover" | "contain", radius: number): void {
  const c = crop ?? fitImage(bitmap, rect, null, fit);
  if (!c) return;
  roundedRectPath(ctx, c.dst, radius);
  ctx.clip();
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(bitmap, c.src.x, c.src.y, c.src.width, c.src.height, c.dst.x, c.dst.y, c.dst.width, c.dst.height);
}

function paintFill(ctx: Ctx2D, fill: PlacedFill, rect: Rect, radius: number, bitmaps: Bitmaps): void {
  switch (fill.type) {
    case "solid":
      ctx.fillStyle = fill.color;
      roundedRectPath(ctx, rect, radius);
      ctx.fill();
      return;
    case "linearGradient": {
      const g = ctx.createLinearGradient(...gradientLine(rect, fill.angleDeg));
      for (const s of fill.stops) g.addColorStop(Math.min(1, Math.max(0, s.at)), s.color);
      ctx.fillStyle = g;
      roundedRectPath(ctx, rect, radius);
      ctx.fill();
      return;
    }
    case "image": {
      const bitmap = bitmaps.get(fill.url);
      if (bitmap) drawBitmap(ctx, bitmap, fill.crop, rect, fill.fit, radius);
      return;
    }
    default:
      unreachable(fill, "PlacedFill");
  }
}

function setLetterSpacing(ctx: Ctx2D, px: number): void {
  if ("letterSpacing" in ctx) (ctx as { letterSpacing: string }).letterSpacing = `${px}px`;
}

// `pixels` is the surface's own size, which the grain works on: a pane drawn smaller than the
// template has no more pixels to read, change and write back than it shows.
function drawLayer(ctx: Ctx2D, layer: PlacedLayer, layout: SocialLayout, bitmaps: Bitmaps, pixels: Size): void {
  const { width, height } = layout.size;
  switch (layer.type) {
    case "image": {
      const bitmap = layer.url ? bitmaps.get(layer.url) : undefined;
      if (bitmap) drawBitmap(ctx, bitmap, layer.crop, layer.rect, layer.fit, layer.radiusPx);
      return;
    }
    case "text":
      ctx.font = fontString(layer.fontWeight, layer.fontSizePx, layer.fontFamily);
      setLetterSpacing(ctx, letterSpacingPx(layer.letterSpacingEm, layer.fontSizePx));
      ctx.fillStyle = layer.color;
      ctx.textAlign = layer.align;
      ctx.textBaseline = "middle";
      for (const line of layer.lines) ctx.fillText(line.text, line.x, line.y);
      return;
    case "shape":
      ctx.globalAlpha = Math.min(1, Math.max(0, layer.opacity));
      paintFill(ctx, layer.fill, layer.rect, layer.radiusPx, bitmaps);
      return;
    case "logo": {
      const bitmap = layer.url ? bitmaps.get(layer.url) : undefined;
      if (bitmap) drawBitmap(ctx, bitmap, null, layer.rect, "contain", 0);
      return;
    }
    case "grain": {
      const image = ctx.getImageData(0, 0, pixels.width, pixels.height);
      addGrain(image.data, layer.opacity, layer.seed);
      ctx.putImageData(image, 0, 0);
      return;
    }
    case "scanlines": {
      if (!(layer.spacingPx > 0) || !(height > 0)) return;
      const bar = Math.max(1, Math.round(layer.spacingPx / 2));
      ctx.globalAlpha = layer.opacity;
      ctx.fillStyle = "#000000";
      for (let y = 0; y < height; y += layer.spacingPx) ctx.fillRect(0, y, width, bar);
      return;
    }
    default:
      unreachable(layer, "PlacedLayer");
  }
}

// `scale` draws the layout smaller than its own size, as the panes on screen want it.
export function drawSocial(ctx: Ctx2D, layout: SocialLayout, bitmaps: Bitmaps, scale = 1): void {
  const { width, height } = layout.size;
  const pixels = { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = "source-over";
  ctx.clearRect(0, 0, width, height);
  ctx.save();
  paintFill(ctx, layout.background, { x: 0, y: 0, width, height }, 0, bitmaps);
  ctx.restore();
  for (const layer of layout.layers) {
    ctx.save();
    drawLayer(ctx, layer, layout, bitmaps, pixels);
    ctx.restore();
  }
}

// ---- encoding ----

export interface EncodeSurface {
  context: Ctx2D | null;
  encode(mime: string, quality?: number): Promise<Blob | null>;
}

export type SurfaceFactory = (width: number, height: number) => EncodeSurface;

export const pageSurface: SurfaceFactory = (width, height) => {
  const options = { colorSpace: "srgb", alpha: true } as const;
  if (typeof OffscreenCanvas !== "undefined") {
    const canvas = new OffscreenCanvas(width, height);
    return {
      context: canvas.getContext("2d", options),
      encode: (type, quality) => canvas.convertToBlob({ type, quality }).catch(() => null),
    };
  }
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return {
    context: canvas.getContext("2d", options) as CanvasRenderingContext2D | null,
    encode: (type, quality) => new Promise((resolve) => canvas.toBlob(resolve, type, quality)),
  };
};

export async function encodeSocial(
  layout: SocialLayout,
  bitmaps: Bitmaps,
  { format, quality }: { format: "png" | "jpeg"; quality?: number },
  surface: SurfaceFactory = pageSurface,
): Promise<Uint8Array> {
  const s = surface(layout.size.width, layout.size.height);
  const ctx = s.context;
  if (!ctx) throw new Error("No 2D context available");
  drawSocial(ctx, layout, bitmaps);
  if (format === "jpeg") {
    // JPEG has no alpha: what is transparent would turn black without the white behind it.
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = "destination-over";
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, layout.size.width, layout.size.height);
    ctx.globalCompositeOperation = "source-over";
  }
  const blob = await s.encode(format === "png" ? "image/png" : "image/jpeg", format === "jpeg" ? (quality ?? JPEG_QUALITY) : undefined);
  if (!blob) throw new Error("Image could not be encoded");
  return new Uint8Array(await blob.arrayBuffer());
}

// ---- bitmaps ----

export type BitmapCache = Map<string, ImageBitmap>;

// Only fetched blobs are decoded: an <img> drawn into a canvas from another origin would taint it,
// and a tainted canvas cannot be encoded.
export async function loadSocialBitmaps(urls: readonly string[], cache: BitmapCache): Promise<{ bitmaps: BitmapCache; failed: string[] }> {
  const failed: string[] = [];
  await Promise.all(
    urls.map(async (url) => {
      if (cache.has(url)) return;
      try {
        const response = await fetch(url);
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        cache.set(url, await createImageBitmap(await response.blob(), { imageOrientation: "from-image" }));
      } catch {
        failed.push(url);
      }
    }),
  );
  return { bitmaps: cache, failed };
}

// ---- fonts ----

const registered = new Set<string>();

// The brand's faces are added to the page once; a face that fails to load shows as missing.
export function registerBrandFonts(brand: Brand | undefined): void {
  if (!brand || typeof FontFace === "undefined" || typeof document === "undefined") return;
  for (const font of brand.fonts) {
    for (const file of font.files) {
      const key = `${font.family}|${file.url}`;
      if (registered.has(key)) continue;
      registered.add(key);
      const face = new FontFace(font.family, `url("${file.url}")`, { weight: String(file.weight), style: file.style });
      document.fonts.add(face);
      face.load().catch(() => {});
    }
  }
}

const FONT_SAMPLE = "AaÄäÖöÜüß0123456789";

export async function loadTemplateFonts(template: SocialTemplate): Promise<void> {
  if (typeof document === "undefined" || !document.fonts) return;
  await Promise.all(templateFonts(template).map((f) => document.fonts.load(fontString(f.weight, 16, f.family), FONT_SAMPLE).catch(() => [])));
  await document.fonts.ready;
}

let measureContext: Ctx2D | null | undefined;

export function measuringContext(): Ctx2D | null {
  if (measureContext !== undefined) return measureContext;
  measureContext = null;
  try {
    if (typeof OffscreenCanvas !== "undefined") measureContext = new OffscreenCanvas(1, 1).getContext("2d");
    else if (typeof document !== "undefined") measureContext = document.createElement("canvas").getContext("2d");
  } catch {
    measureContext = null;
  }
  return measureContext;
}

// Fitting a text measures the same runs at the same sizes again for every key and every pane, and
// a software-rendered web view takes its time for each font it is given. A width only changes when
// a face arrives, so the widths are kept until then.
const MEASURED_MAX = 20_000;
const measured = new Map<string, number>();
let measuredWith: { ctx: Ctx2D; font: string; spacingPx: number } | null = null;
if (typeof document !== "undefined" && document.fonts && typeof document.fonts.addEventListener === "function") {
  document.fonts.addEventListener("loadingdone", () => {
    measured.clear();
    measuredWith = null;
  });
}

function measureText(ctx: Ctx2D, font: string, spacingPx: number, text: string): number {
  const key = `${font}\u0000${spacingPx}\u0000${text}`;
  const known = measured.get(key);
  if (known !== undefined) return known;
  if (measuredWith?.ctx !== ctx || measuredWith.font !== font || measuredWith.spacingPx !== spacingPx) {
    ctx.font = font;
    setLetterSpacing(ctx, spacingPx);
    measuredWith = { ctx, font, spacingPx };
  }
  const width = ctx.measureText(text).width;
  if (measured.size >= MEASURED_MAX) measured.clear();
  measured.set(key, width);
  return width;
}

export function measureWith(ctx: Ctx2D): (style: FontStyleSpec) => (text: string, sizePx: number) => number {
  return (style) => (text, sizePx) => measureText(ctx, fontString(style.fontWeight, sizePx, style.fontFamily), letterSpacingPx(style.letterSpacingEm, sizePx), text);
}

const PROBE = "mmmmmmmmmmlli0Ä";

export function fontAvailableWith(ctx: Ctx2D): (family: string, weight: number) => boolean {
  return (family, weight) => {
    const quoted = `"${family.replace(/["\\]/g, (c) => `\\${c}`)}"`;
    return measureText(ctx, `${weight} 72px ${quoted}, monospace`, 0, PROBE) === measureText(ctx, `${weight} 72px ${quoted}, serif`, 0, PROBE);
  };
}
