// What the social view decides without React: colour worlds, the document it stores, export
// names and the measurement rows.
import { slugify } from "../../model/slugify";
import type { Brand, SocialFormat, SocialTemplate } from "../../store";
import { texts } from "../../texts";
import { BACKGROUND_KEY, contrastRatio, parseColor, type SocialDocumentData, type SocialImageRef, type SocialLayout, type SocialWarning, type ZoneSide } from "./layout";

export type FormatChoice = "post" | "story" | "reelCover" | "all";
export const FORMAT_CHOICES: FormatChoice[] = ["post", "story", "reelCover", "all"];
export const SINGLE_FORMATS: Exclude<FormatChoice, "all">[] = ["post", "story", "reelCover"];

export const DEFAULT_EXPORT: Record<SocialFormat, "png" | "jpeg"> = { post: "jpeg", postTall: "jpeg", story: "png", reelCover: "jpeg" };

export interface ColorWorld {
  id: string;
  name: string;
  bg: string;
  fg: string;
}

function paletteColor(brand: Brand, name: string): string | null {
  for (const palette of brand.palettes) {
    const hit = palette.colors.find((c) => c.name === name && parseColor(c.hex) !== null);
    if (hit) return hit.hex;
  }
  return null;
}

export function colorWorlds(brand: Brand | undefined): ColorWorld[] {
  if (!brand) return [];
  const ink = paletteColor(brand, "Tinte");
  const paper = paletteColor(brand, "Papier");
  if (!ink || !paper) return [];
  const inkRgb = parseColor(ink)!;
  const paperRgb = parseColor(paper)!;
  const worlds: ColorWorld[] = [
    { id: "paper", name: texts.social.worldPaper, bg: paper, fg: ink },
    { id: "ink", name: texts.social.worldInk, bg: ink, fg: paper },
  ];
  for (const c of brand.collections) {
    const rgb = parseColor(c.hex);
    if (!rgb) continue;
    const fg = contrastRatio(paperRgb, rgb) > contrastRatio(inkRgb, rgb) ? paper : ink;
    worlds.push({ id: c.id, name: c.name, bg: c.hex, fg });
  }
  return worlds;
}

export interface SocialContent {
  texts: Record<string, string>;
  images: Record<string, SocialImageRef | null>;
}

export function documentOverrides(template: SocialTemplate, world: ColorWorld | null): Record<string, string> {
  if (!world) return {};
  const out: Record<string, string> = { [BACKGROUND_KEY]: world.bg };
  for (const layer of template.layers) if (layer.type === "text") out[layer.id] = world.fg;
  return out;
}

export function socialDocument(template: SocialTemplate, content: SocialContent, world: ColorWorld | null, exportFormat: "png" | "jpeg"): SocialDocumentData {
  return {
    templateId: template.id,
    format: template.format,
    texts: { ...content.texts },
    images: { ...content.images },
    colorOverrides: documentOverrides(template, world),
    exportFormat,
  };
}

// The document of a template nothing was stored for yet.
export function freshDocument(template: SocialTemplate): SocialDocumentData {
  return socialDocument(template, { texts: {}, images: {} }, null, DEFAULT_EXPORT[template.format]);
}

// A stored document as the view holds it: fields an older file lacks take the template's
// defaults, the rest stays as stored, colour overrides included.
export function openedDocument(template: SocialTemplate, stored: SocialDocumentData | null): SocialDocumentData {
  const fresh = freshDocument(template);
  if (!stored) return fresh;
  return {
    ...fresh,
    ...stored,
    templateId: template.id,
    format: template.format,
    texts: { ...(stored.texts ?? {}) },
    images: { ...(stored.images ?? {}) },
    colorOverrides: { ...(stored.colorOverrides ?? {}) },
  };
}

// The colour world a document's overrides were set by: the one whose ground it carries.
export function worldOf(overrides: Record<string, string>, worlds: readonly ColorWorld[]): ColorWorld | null {
  const ground = overrides[BACKGROUND_KEY]?.toLowerCase();
  if (!ground) return null;
  return worlds.find((w) => w.bg.toLowerCase() === ground) ?? null;
}

export const documentPath = (templateId: string) => `Social/${templateId}.social.json`;

export function exportFileName(projectName: string | null | undefined, template: SocialTemplate, format: "png" | "jpeg"): string {
  const slug = (projectName ? slugify(projectName) : "") || "projekt";
  return `${slug}_${template.id}_${template.size.width}x${template.size.height}.${format === "png" ? "png" : "jpg"}`;
}

export function reelFileName(projectName: string | null | undefined): string {
  return `${(projectName ? slugify(projectName) : "") || "reel"}_reel`;
}

export function distinctSlots(template: SocialTemplate, type: "text" | "image"): string[] {
  const slots: string[] = [];
  for (const layer of template.layers) if (layer.type === type && !slots.includes(layer.slot)) slots.push(layer.slot);
  return slots;
}

export function slotName(slot: string): string {
  return (texts.social.slots as Record<string, string>)[slot] ?? slot;
}

export const ZONE_NAMES: Record<ZoneSide, string> = texts.social.zones;

export function warningText(w: SocialWarning, format: SocialFormat): string {
  const t = texts.social.warnings;
  const fmt = texts.social.formatNames[format];
  switch (w.kind) {
    case "textInZone":
      return t.textInZone(Math.round(w.overlapPx), ZONE_NAMES[w.side], fmt);
    case "imageInZone":
      return t.imageInZone(Math.round(w.overlapPx), ZONE_NAMES[w.side], fmt);
    case "lowContrast":
      return t.lowContrast(w.ratio.toFixed(2).replace(".", ","));
    case "smallText":
      return t.smallText(Math.round(w.sizePx), Math.round(w.minPx));
    case "lowResImage":
      return t.lowResImage(w.widthPx, w.neededPx);
    case "textTruncated":
      return t.textTruncated;
    case "missingRequiredImage":
      return t.missingRequiredImage(slotName(w.slot));
    case "fontMissing":
      return t.fontMissing(w.family);
  }
}

export interface MeasureRow {
  id: string;
  label: string;
  ok: boolean;
  lines: string[];
}

export function measureRows(layout: SocialLayout, format: SocialFormat): MeasureRow[] {
  const t = texts.social.measure;
  const ws = layout.warnings;
  const zone = ws.filter((w) => w.kind === "textInZone" || w.kind === "imageInZone");
  const contrast = ws.find((w) => w.kind === "lowContrast");
  const minPx = Math.round((28 * layout.size.width) / 1080);
  const sizes = layout.layers.flatMap((l) => (l.type === "text" && l.lines.length > 0 ? [l.fontSizePx] : []));
  const smallest = sizes.length > 0 ? Math.min(...sizes) : null;
  const image = layout.layers.find((l) => l.type === "image" && l.crop !== null);
  const rows: MeasureRow[] = [
    { id: "zones", label: t.zones, ok: zone.length === 0, lines: zone.length === 0 ? [t.noOverlap] : zone.map((w) => warningText(w, format)) },
    {
      id: "contrast",
      label: t.contrast,
      ok: !contrast,
      lines: [contrast && contrast.kind === "lowContrast" ? t.contrastLow(contrast.ratio.toFixed(2).replace(".", ",")) : t.contrastOk],
    },
    {
      id: "smallest",
      label: t.smallest,
      ok: smallest === null || Math.round(smallest) >= minPx,
      lines: [smallest === null ? texts.common.none : t.smallestValue(Math.round(smallest), minPx)],
    },
  ];
  if (image && image.type === "image" && image.crop) {
    const available = Math.floor(image.crop.src.width + 1e-6);
    const needed = Math.ceil(image.crop.dst.width - 1e-6);
    const sufficient = image.crop.src.width / image.crop.dst.width >= 1 - 1e-6;
    rows.push({ id: "resolution", label: t.resolution, ok: sufficient, lines: [sufficient ? t.resolutionOk(available) : t.resolutionLow(available, needed)] });
  } else rows.push({ id: "resolution", label: t.resolution, ok: true, lines: [t.noImage] });
  return rows;
}

// The warnings that get a row of their own below the measured rows.
export function extraWarnings(layout: SocialLayout): SocialWarning[] {
  return layout.warnings.filter((w) => w.kind === "textTruncated" || w.kind === "missingRequiredImage" || w.kind === "fontMissing");
}
