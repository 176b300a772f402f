// The render plan of a mockup: which variant of the template, at what size, and the drawing steps
// with their matrices and images. Pure and copyable, so the same plan paints in the worker or on
// the page.
import type { GarmentColor, MockupTemplate } from "../../store";

export type EngineCode =
  | "invalid-input"
  | "invalid-quad"
  | "no-variant"
  | "canvas-unavailable"
  | "layer-load-failed"
  | "design-load-failed"
  | "encode-failed"
  | "worker-failed"
  | "aborted"
  | "disposed";

export const ENGINE_CODES: readonly EngineCode[] = [
  "invalid-input",
  "invalid-quad",
  "no-variant",
  "canvas-unavailable",
  "layer-load-failed",
  "design-load-failed",
  "encode-failed",
  "worker-failed",
  "aborted",
  "disposed",
];

export class MockupEngineError extends Error {
  readonly code: EngineCode;
  constructor(code: EngineCode, message: string) {
    super(message);
    this.name = "MockupEngineError";
    this.code = code;
  }
}

export const ABORTED_MESSAGE = "Render request was aborted";

export function isAborted(e: unknown): boolean {
  return (e instanceof MockupEngineError && e.code === "aborted") || (typeof e === "object" && e !== null && (e as { name?: unknown }).name === "AbortError");
}

export function toEngineError(e: unknown, fallback: EngineCode): MockupEngineError {
  if (e instanceof MockupEngineError) return e;
  if (isAborted(e)) return new MockupEngineError("aborted", ABORTED_MESSAGE);
  return new MockupEngineError(fallback, e instanceof Error ? e.message : String(e));
}

export const CANVAS_LIMIT = { width: 3000, height: 3750 };
export const MIRROR_THRESHOLD = 0.05;

export interface Matrix {
  a: number;
  b: number;
  c: number;
  d: number;
  e: number;
  f: number;
}

const z = (v: number) => (Object.is(v, -0) ? 0 : v);
const m = (a: number, b: number, c: number, d: number, e: number, f: number): Matrix => ({ a: z(a), b: z(b), c: z(c), d: z(d), e: z(e), f: z(f) });

// M·N applies N first.
export function multiply(M: Matrix, N: Matrix): Matrix {
  return m(
    M.a * N.a + M.c * N.b,
    M.b * N.a + M.d * N.b,
    M.a * N.c + M.c * N.d,
    M.b * N.c + M.d * N.d,
    M.a * N.e + M.c * N.f + M.e,
    M.b * N.e + M.d * N.f + M.f,
  );
}

export const translate = (x: number, y: number) => m(1, 0, 0, 1, x, y);
export const scaling = (x: number, y: number) => m(x, 0, 0, y, 0, 0);
export const applyTo = (M: Matrix, x: number, y: number) => ({ x: M.a * x + M.c * y + M.e, y: M.b * x + M.d * y + M.f });

export type MockupBackground = { kind: "transparent" } | { kind: "color"; hex: string } | { kind: "template" };

export interface Placement {
  widthMm: number;
  offsetTopMm: number;
  offsetCenterMm: number;
}

export interface RenderInput {
  template: MockupTemplate;
  colorId: string;
  garment: Pick<GarmentColor, "id" | "textileHex" | "heather">;
  printAreaMm: { width: number; height: number };
  designUrl: string | null;
  placement: Placement;
  background: MockupBackground;
  output: { width: number; height: number };
}

export type AssetRole = "background" | "layer" | "design";

export type PlanFill = { type: "transparent" } | { type: "color"; color: string } | { type: "image"; url: string };

export type PlanStep =
  | { kind: "background"; fill: PlanFill }
  | { kind: "fabric"; color: string }
  | { kind: "structure"; layer: "heather" | "texture"; url: string; blend: "soft-light" }
  | {
      kind: "motif";
      url: string;
      placement: Placement;
      printAreaMm: { width: number; height: number };
      mmMatrix: Matrix;
      displace: { url: string; strengthPx: number } | null;
    }
  | { kind: "shade"; url: string; blend: "multiply" }
  | { kind: "light"; url: string; blend: "screen" }
  | { kind: "mask"; url: string }
  | { kind: "composite" };

export interface RenderPlan {
  template: { id: string; size: { width: number; height: number } };
  output: { width: number; height: number };
  clamped: boolean;
  view: Matrix;
  exposure: "light" | "dark";
  variantIndex: number;
  variantReason: "color-id" | "luminance";
  assets: { url: string; role: AssetRole }[];
  steps: PlanStep[];
}

export interface PlanOptions {
  scale?: number;
  opaque?: boolean;
}

function positive(name: string, v: number): void {
  if (!Number.isFinite(v) || v <= 0) throw new MockupEngineError("invalid-input", `${name} must be a finite number greater than zero`);
}

export function checkColor(text: string): { hex: string; r: number; g: number; b: number } {
  const t = text.trim();
  const match = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(t);
  if (!match) throw new MockupEngineError("invalid-input", `Invalid colour "${text}"`);
  let hex = match[1]!;
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join("");
  return { hex: `#${hex.toLowerCase()}`, r: parseInt(hex.slice(0, 2), 16), g: parseInt(hex.slice(2, 4), 16), b: parseInt(hex.slice(4, 6), 16) };
}

const lin = (c: number) => {
  const s = c / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
};

export function relativeLuminance(rgb: { r: number; g: number; b: number }): number {
  return 0.2126 * lin(rgb.r) + 0.7152 * lin(rgb.g) + 0.0722 * lin(rgb.b);
}

export function pickVariant(template: MockupTemplate, colorId: string, textileHex: string): { index: number; reason: "color-id" | "luminance" } {
  const byId = template.variants.findIndex((v) => v.colorIds.includes(colorId));
  if (byId >= 0) return { index: byId, reason: "color-id" };
  const exposure = relativeLuminance(checkColor(textileHex)) < 0.18 ? "dark" : "light";
  const byExposure = template.variants.findIndex((v) => v.exposure === exposure);
  if (byExposure >= 0) return { index: byExposure, reason: "luminance" };
  throw new MockupEngineError("no-variant", `Template ${template.id} has no variant for colour ${colorId} and no ${exposure} variant`);
}

export function outputSize(output: { width: number; height: number }, scale: number): { width: number; height: number; clamped: boolean } {
  const w = output.width * scale;
  const h = output.height * scale;
  const k = Math.min(1, CANVAS_LIMIT.width / w, CANVAS_LIMIT.height / h);
  if (k < 1) return { width: Math.max(1, Math.floor(w * k)), height: Math.max(1, Math.floor(h * k)), clamped: true };
  return { width: Math.max(1, Math.round(w)), height: Math.max(1, Math.round(h)), clamped: false };
}

export function fitMatrix(canvas: { width: number; height: number }, out: { width: number; height: number }): Matrix {
  const s = Math.min(out.width / canvas.width, out.height / canvas.height);
  return m(s, 0, 0, s, (out.width - canvas.width * s) / 2, (out.height - canvas.height * s) / 2);
}

export function solvePrintQuad(quad: readonly { x: number; y: number }[], printAreaMm: { width: number; height: number }): Matrix {
  if (!Number.isFinite(printAreaMm.width) || !Number.isFinite(printAreaMm.height) || printAreaMm.width <= 0 || printAreaMm.height <= 0)
    throw new MockupEngineError("invalid-input", "printAreaMm must have finite positive width and height");
  if (quad.length < 4 || quad.some((p) => !Number.isFinite(p.x) || !Number.isFinite(p.y)))
    throw new MockupEngineError("invalid-quad", "Quad corners must be finite numbers");
  const [tl, tr, , bl] = quad as [{ x: number; y: number }, { x: number; y: number }, { x: number; y: number }, { x: number; y: number }];
  const xe = { x: tr.x - tl.x, y: tr.y - tl.y };
  const ye = { x: bl.x - tl.x, y: bl.y - tl.y };
  const xl = Math.hypot(xe.x, xe.y);
  const yl = Math.hypot(ye.x, ye.y);
  if (!(xl > 0) || !(yl > 0)) throw new MockupEngineError("invalid-quad", "Quad edges must have a length greater than zero");
  const ex = { x: xe.x / xl, y: xe.y / xl };
  const ey = { x: ye.x / yl, y: ye.y / yl };
  if (ex.x * ey.y - ex.y * ey.x < MIRROR_THRESHOLD)
    throw new MockupEngineError("invalid-quad", "Quad is degenerate or mirrored (expected order: top left, top right, bottom right, bottom left)");
  const ppm = xl / printAreaMm.width;
  return m(ex.x * ppm, ex.y * ppm, ey.x * ppm, ey.y * ppm, tl.x, tl.y);
}

export function placementRectMm(printAreaMm: { width: number; height: number }, placement: Placement, design: { width: number; height: number }) {
  if (!Number.isFinite(design.width) || !Number.isFinite(design.height) || design.width <= 0 || design.height <= 0)
    throw new MockupEngineError("invalid-input", "designSize must have finite positive width and height");
  return {
    x: printAreaMm.width / 2 + placement.offsetCenterMm - placement.widthMm / 2,
    y: placement.offsetTopMm,
    width: placement.widthMm,
    height: (placement.widthMm * design.height) / design.width,
  };
}

export function designMatrix(step: Extract<PlanStep, { kind: "motif" }>, design: { width: number; height: number }): Matrix {
  const r = placementRectMm(step.printAreaMm, step.placement, design);
  return multiply(multiply(step.mmMatrix, translate(r.x, r.y)), scaling(r.width / design.width, r.height / design.height));
}

export function buildRenderPlan(input: RenderInput, options: PlanOptions = {}): RenderPlan {
  const scale = options.scale ?? 1;
  positive("scale", scale);
  positive("output.width", input.output.width);
  positive("output.height", input.output.height);
  positive("template.canvas.width", input.template.canvas.width);
  positive("template.canvas.height", input.template.canvas.height);
  if (input.garment.id !== input.colorId)
    throw new MockupEngineError("invalid-input", `garment.id "${input.garment.id}" does not match colorId "${input.colorId}"`);
  const textile = checkColor(input.garment.textileHex);
  const variant = pickVariant(input.template, input.colorId, input.garment.textileHex);
  const v = input.template.variants[variant.index]!;
  const size = outputSize(input.output, scale);
  const out = { width: size.width, height: size.height };
  const view = fitMatrix(input.template.canvas, out);

  let fill: PlanFill;
  if (input.background.kind === "transparent") fill = { type: "transparent" };
  else if (input.background.kind === "color") fill = { type: "color", color: checkColor(input.background.hex).hex };
  else fill = v.layers.background ? { type: "image", url: v.layers.background } : { type: "transparent" };
  if (fill.type === "transparent" && options.opaque) fill = { type: "color", color: "white" };

  const steps: PlanStep[] = [{ kind: "background", fill }, { kind: "fabric", color: textile.hex }];
  if (input.garment.heather && v.layers.heather) steps.push({ kind: "structure", layer: "heather", url: v.layers.heather, blend: "soft-light" });
  if (v.layers.texture) steps.push({ kind: "structure", layer: "texture", url: v.layers.texture, blend: "soft-light" });
  if (input.designUrl) {
    const quad = solvePrintQuad(input.template.printArea.quad, input.printAreaMm);
    const p = input.placement;
    if (!Number.isFinite(p.widthMm) || p.widthMm <= 0) throw new MockupEngineError("invalid-input", "placement.widthMm must be a finite number greater than zero");
    if (!Number.isFinite(p.offsetTopMm) || !Number.isFinite(p.offsetCenterMm)) throw new MockupEngineError("invalid-input", "placement offsets must be finite numbers");
    const strength = Number.isFinite(input.template.displaceStrengthPx) ? Math.max(0, input.template.displaceStrengthPx) : 0;
    const det = view.a * view.d - view.b * view.c;
    steps.push({
      kind: "motif",
      url: input.designUrl,
      placement: { widthMm: z(p.widthMm), offsetTopMm: z(p.offsetTopMm), offsetCenterMm: z(p.offsetCenterMm) },
      printAreaMm: { ...input.printAreaMm },
      mmMatrix: multiply(view, quad),
      displace: v.layers.displace && strength > 0 ? { url: v.layers.displace, strengthPx: strength * Math.sqrt(Math.abs(det)) } : null,
    });
  }
  steps.push({ kind: "shade", url: v.layers.shade, blend: "multiply" }, { kind: "light", url: v.layers.light, blend: "screen" }, { kind: "mask", url: v.layers.mask }, { kind: "composite" });

  const assets: { url: string; role: AssetRole }[] = [];
  const add = (url: string, role: AssetRole) => {
    if (!assets.some((a) => a.url === url && a.role === role)) assets.push({ url, role });
  };
  for (const s of steps) {
    if (s.kind === "background" && s.fill.type === "image") add(s.fill.url, "background");
    else if (s.kind === "structure" || s.kind === "shade" || s.kind === "light" || s.kind === "mask") add(s.url, "layer");
    else if (s.kind === "motif") {
      add(s.url, "design");
      if (s.displace) add(s.displace.url, "layer");
    }
  }
  return {
    template: { id: input.template.id, size: { ...input.template.canvas } },
    output: out,
    clamped: size.clamped,
    view,
    exposure: v.exposure,
    variantIndex: variant.index,
    variantReason: variant.reason,
    assets,
    steps,
  };
}
