// What the mockup view decides without React: templates, colours, placement, backdrops, names.
import { slugify } from "../../model/slugify";
import type { Brand, GarmentColor, MockupTemplate, PrintProfile } from "../../store";
import { texts } from "../../texts";
import { clamp, parseDecimal } from "../../texts/format";
import { relativeLuminance, checkColor, type MockupBackground, type Placement, type RenderInput } from "./plan";

export type SizeKey = "shop" | "post" | "story";
export const OUTPUT_SIZES: Record<SizeKey, { width: number; height: number }> = {
  shop: { width: 2000, height: 2500 },
  post: { width: 1080, height: 1350 },
  story: { width: 1080, height: 1920 },
};

export const FALLBACK_AREA = { width: 330, height: 450 };

export function chooseTemplate(templates: readonly MockupTemplate[], product: string, view: string): MockupTemplate | null {
  return templates.find((t) => t.product === product && t.view === view) ?? templates.find((t) => t.product === product) ?? templates[0] ?? null;
}

export function offeredColors(brand: Brand | undefined, template: MockupTemplate | null): GarmentColor[] {
  if (!brand || !template) return [];
  const listed = new Set(template.variants.flatMap((v) => v.colorIds));
  return brand.garmentColors.filter((g) => listed.has(g.id));
}

// The placement a profile suggests while the user has not touched it.
export function profilePlacement(profile: Pick<PrintProfile, "printAreaMm" | "defaultWidthMm">, aspect: number | null): { widthMm: number; offsetTopMm: number } {
  const area = profile.printAreaMm;
  const top = Math.round(Math.min(60, area.height * 0.14));
  const limits = [profile.defaultWidthMm, area.width];
  if (aspect !== null && aspect > 0) limits.push(Math.floor((area.height - top) * aspect));
  return { widthMm: Math.max(20, Math.min(...limits)), offsetTopMm: top };
}

export interface Backdrop {
  id: string;
  label: string;
  background: MockupBackground;
}

export function backdrops(brand: Brand | undefined, template: MockupTemplate | null): Backdrop[] {
  const t = texts.mockup.backdrops;
  const list: Backdrop[] = [{ id: "transparent", label: t.transparent, background: { kind: "transparent" } }];
  const paper = brand?.palettes.flatMap((p) => p.colors).find((c) => c.name === "Papier");
  if (paper) list.push({ id: "paper", label: t.paper, background: { kind: "color", hex: paper.hex } });
  if (template?.variants.some((v) => v.layers.background)) list.push({ id: "template", label: t.template, background: { kind: "template" } });
  for (const c of brand?.collections ?? []) list.push({ id: `collection:${c.id}`, label: (t.collections as Record<string, string>)[c.id] ?? c.name, background: { kind: "color", hex: c.hex } });
  return list;
}

const stripExtension = (name: string) => name.replace(/\.[^.]*$/, "");

export function exportName(designName: string | null, template: Pick<MockupTemplate, "product"> & { product?: string | null }, colorId: string): string {
  const base = (designName ? slugify(stripExtension(designName)) : "") || "mockup";
  return `${base}_${template.product || "tee"}-${colorId}_mockup.png`;
}

export const documentPath = (designName: string) => `Mockups/${slugify(designName)}.mockup.json`;

export interface DesignAnalysis {
  luminances: number[];
  transparentShare: number;
  aspect: number;
}

export function analysePixels(data: Uint8ClampedArray, width: number, height: number, aspect: number): DesignAnalysis {
  const luminances: number[] = [];
  let transparent = 0;
  const n = width * height;
  for (let i = 0; i < n; i++) {
    const a = data[i * 4 + 3]!;
    if (a < 250) transparent++;
    if (a >= 128) luminances.push(relativeLuminance({ r: data[i * 4]!, g: data[i * 4 + 1]!, b: data[i * 4 + 2]! }));
  }
  return { luminances, transparentShare: n > 0 ? transparent / n : 0, aspect };
}

export function sampleSize(width: number, height: number): { width: number; height: number } {
  const s = Math.min(1, 64 / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) };
}

export function lowContrastShare(analysis: DesignAnalysis, garmentHex: string): number {
  if (analysis.luminances.length === 0) return 0;
  const g = relativeLuminance(checkColor(garmentHex));
  const low = analysis.luminances.filter((l) => (Math.max(l, g) + 0.05) / (Math.min(l, g) + 0.05) < 1.6).length;
  return low / analysis.luminances.length;
}

export function renderInput(
  template: MockupTemplate | null,
  profileArea: { width: number; height: number } | null,
  garment: GarmentColor | undefined,
  designUrl: string | null,
  placement: Placement,
  background: MockupBackground,
  size: SizeKey,
): RenderInput | null {
  if (!template || !profileArea || !garment) return null;
  return { template, colorId: garment.id, garment, printAreaMm: profileArea, designUrl, placement, background, output: OUTPUT_SIZES[size] };
}

export function stageSurround(tone: "light" | "mid" | "dark", garmentHex: string | undefined): "hell" | "mittel" | "dunkel" {
  if (tone === "light") return "hell";
  if (tone === "mid") return "mittel";
  try {
    if (garmentHex && relativeLuminance(checkColor(garmentHex)) < 0.12) return "mittel";
  } catch {
    // An unreadable colour keeps the dark surround.
  }
  return "dunkel";
}

export function parseMm(text: string, min: number, max: number): number | null {
  const v = parseDecimal(text);
  return v === null ? null : clamp(v, min, max);
}

