// The print report as the page shows it: the core's flat findings folded into eleven fixed rows,
// their verdict, the effect of fixes chosen for the export and the pixel size of the export file.
// Everything is recomputed from its inputs; nothing here keeps state.
import type { PrintProfile, PrintReport } from "../bridge/records.generated";
import { unreachable } from "./errors";
import { formatBytes, formatFixed, formatPercent, formatPlain } from "../texts/format";
import { texts } from "../texts/texts";

export type PrintFinding = PrintReport["findings"][number];
export type PrintRuleId = PrintFinding["ruleId"];
export type PrintFix = NonNullable<PrintFinding["fix"]>;
export type Severity = PrintFinding["severity"];
export type CheckState = "ok" | "info" | "warning" | "error" | "open";
export type Verdict = "ok" | "warning" | "error";

// Only the fields the rows read, so that the onboarding and tests can pass partial reports.
export type ReportInput = {
  file: Pick<PrintReport["file"], "widthPx" | "heightPx" | "fileBytes"> & { format: string };
  alpha: Pick<PrintReport["alpha"], "present" | "semiAreaShareOfVisible" | "ghostPixelCount">;
  color: { profile: string };
  placement: Pick<PrintReport["placement"], "effectiveDpi" | "plannedWidthMm" | "plannedHeightMm">;
  minStrokePx: number | null;
  trimmedPx?: PrintReport["trimmedPx"];
  garment: unknown;
  findings: readonly PrintFinding[];
};

export type ProfileInput = Pick<
  PrintProfile,
  "targetDpi" | "minPxPerSide" | "maxPxPerSide" | "printAreaMm" | "warnFileBytes" | "maxFileBytes"
> & { alpha: { warnShare: number }; strokes: { warnBelowPx: number } };

export const GROUPS = {
  format: [
    "format.unreadable",
    "format.notUploadable",
    "format.jpegNoAlpha",
    "format.animated",
    "format.interlaced",
    "format.bitDepth16",
    "format.indexed",
  ],
  size: ["size.belowMinPixels", "size.aboveMaxPixels"],
  resolution: [
    "resolution.tooLow",
    "resolution.belowTarget",
    "resolution.metadataMismatch",
    "resolution.upscaleNeeded",
  ],
  fit: ["layout.empty", "layout.exceedsPrintArea", "layout.exceedsSafeArea", "layout.touchesEdge"],
  alphaBg: ["alpha.missing", "alpha.opaqueBackground"],
  semi: ["alpha.semiTransparent"],
  ghost: ["alpha.ghostPixels"],
  strokes: ["detail.thinLines"],
  color: [
    "color.cmyk",
    "color.noProfile",
    "color.unsupportedProfile",
    "color.profileDiffers",
    "color.grayscale",
    "color.nearBlack",
  ],
  fileSize: ["file.tooLarge"],
  contrast: ["contrast.lowOnGarment"],
} as const satisfies Record<string, readonly PrintRuleId[]>;

export type CheckId = keyof typeof GROUPS;
export const CHECK_IDS = Object.keys(GROUPS) as CheckId[];

export interface ReportCheck {
  id: CheckId;
  state: CheckState;
  findings: PrintFinding[];
  notCheckedWhy: string | null;
  title: string;
  measured: string;
  limit: string;
}

export interface CheckSummary {
  errors: number;
  warnings: number;
  infos: number;
  unchecked: number;
  satisfied: number;
  verdict: Verdict;
}

const SEVERITY_RANK: Record<Severity, number> = { info: 0, warning: 1, error: 2 };
const SORT_RANK: Record<CheckState, number> = { error: 0, warning: 1, info: 2, open: 3, ok: 4 };

const MM_PER_INCH = 25.4;
const EXPORT_DPI = 300;

function worstSeverity(findings: readonly PrintFinding[]): Severity | null {
  let worst: Severity | null = null;
  for (const f of findings) {
    if (worst === null || SEVERITY_RANK[f.severity] > SEVERITY_RANK[worst]) worst = f.severity;
  }
  return worst;
}

function profileName(profile: string): string {
  const names: Record<string, string> = texts.print.profiles;
  return names[profile] ?? texts.print.profiles.other;
}

function measuredAndLimit(id: CheckId, r: ReportInput, p: ProfileInput, hasFindings: boolean): [string, string] {
  const m = texts.print.measured;
  const l = texts.print.limits;
  const pxToMm = (px: number) => (px / p.targetDpi) * MM_PER_INCH;
  switch (id) {
    case "format":
      return [r.file.format === "jpeg" ? m.jpeg : r.file.format.toUpperCase(), l.format];
    case "size":
      return [
        m.pixels(formatPlain(r.file.widthPx), formatPlain(r.file.heightPx)),
        l.size(formatPlain(p.minPxPerSide), formatPlain(p.maxPxPerSide)),
      ];
    case "resolution":
      return [
        m.dpiAt(formatFixed(r.placement.effectiveDpi, 0), formatFixed(r.placement.plannedWidthMm, 0)),
        l.resolution(formatPlain(p.targetDpi)),
      ];
    case "fit":
      return [
        m.sizeMm(formatFixed(r.placement.plannedWidthMm, 1), formatFixed(r.placement.plannedHeightMm, 1)),
        l.fit(formatPlain(p.printAreaMm.width), formatPlain(p.printAreaMm.height)),
      ];
    case "alphaBg":
      return [r.alpha.present ? m.alphaPresent : m.alphaMissing, l.alphaBg];
    case "semi":
      return [r.alpha.present ? formatPercent(r.alpha.semiAreaShareOfVisible) : m.none, l.semi(formatPercent(p.alpha.warnShare))];
    case "ghost":
      return [m.ghostPixels(formatPlain(r.alpha.ghostPixelCount)), l.ghost];
    case "strokes":
      return [
        r.minStrokePx === null ? m.none : m.strokeMm(formatFixed(pxToMm(r.minStrokePx), 1)),
        l.strokes(formatFixed(pxToMm(p.strokes.warnBelowPx), 1)),
      ];
    case "color":
      return [profileName(r.color.profile), l.color];
    case "fileSize":
      return [formatBytes(r.file.fileBytes), l.fileSize(formatBytes(p.maxFileBytes), formatBytes(p.warnFileBytes))];
    case "contrast":
      return [hasFindings ? m.lowContrast : r.garment ? m.noFinding : m.none, l.contrast];
    default:
      return unreachable(id, "CheckId");
  }
}

const PIXEL_GROUPS: readonly CheckId[] = ["resolution", "alphaBg", "semi", "ghost", "contrast"];

// A report states its trimmed size whenever pixels were read and something is visible; an
// empty image says so by its own finding.
function pixelsUnread(r: ReportInput): boolean {
  return "trimmedPx" in r && !r.trimmedPx && !r.findings.some((f) => f.ruleId === "layout.empty");
}

export function buildReportChecks(report: ReportInput, profile: ProfileInput): ReportCheck[] {
  return CHECK_IDS.map((id) => {
    const ids: readonly string[] = GROUPS[id];
    const findings = report.findings.filter((f) => ids.includes(f.ruleId));
    const worst = worstSeverity(findings);
    let state: CheckState = worst ?? "ok";
    let notCheckedWhy: string | null = null;
    if (findings.length === 0 && id === "strokes" && report.minStrokePx === null) {
      state = "open";
      notCheckedWhy = texts.print.strokesNotChecked;
    }
    if (findings.length === 0 && id === "contrast" && !report.garment) state = "open";
    // Without read pixels the core skips these rules; silence then is no "met".
    if (findings.length === 0 && PIXEL_GROUPS.includes(id) && pixelsUnread(report)) {
      state = "open";
      notCheckedWhy = texts.print.pixelsNotRead;
    }
    const [value, limit] = measuredAndLimit(id, report, profile, findings.length > 0);
    // The file's format alone does not say what is wrong with it (a 16-bit PNG is a PNG).
    const reason = id === "format" && worst !== "info" ? findings.find((f) => f.severity === worst) : undefined;
    const measured = reason ? `${value} · ${findingText(reason).title}` : value;
    return { id, state, findings, notCheckedWhy, title: texts.print.groups[id], measured, limit };
  });
}

export function applyChosenFixes(checks: readonly ReportCheck[], chosen: ReadonlySet<PrintFix> | readonly PrintFix[]): ReportCheck[] {
  const set: ReadonlySet<PrintFix> = chosen instanceof Set ? chosen : new Set(chosen as readonly PrintFix[]);
  return checks.map((c) => {
    if (c.state !== "error" && c.state !== "warning") return c;
    const serious = c.findings.filter((f) => f.severity !== "info");
    const fixed = serious.length > 0 && serious.every((f) => f.fix !== null && set.has(f.fix));
    return fixed ? { ...c, state: "info" } : c;
  });
}

export function summarizeChecks(checks: readonly ReportCheck[]): CheckSummary {
  const n = (s: CheckState) => checks.filter((c) => c.state === s).length;
  const errors = n("error");
  const warnings = n("warning");
  const infos = n("info");
  const unchecked = n("open");
  const satisfied = n("ok") + infos;
  const verdict: Verdict = errors > 0 ? "error" : warnings > 0 || unchecked > 0 ? "warning" : "ok";
  return { errors, warnings, infos, unchecked, satisfied, verdict };
}

export function sortChecks(checks: readonly ReportCheck[]): ReportCheck[] {
  const order = (c: ReportCheck) => CHECK_IDS.indexOf(c.id);
  return [...checks].sort((a, b) => SORT_RANK[a.state] - SORT_RANK[b.state] || order(a) - order(b));
}

export function exportPixelSize(
  widthMm: number,
  trimmedPx: { width: number; height: number } | null | undefined,
  allowUpscale: boolean,
): { outW: number; outH: number } {
  const outW = Math.max(1, Math.round((widthMm / MM_PER_INCH) * EXPORT_DPI));
  if (!trimmedPx || trimmedPx.width <= 0) return { outW, outH: 0 };
  const width = allowUpscale ? outW : Math.min(outW, Math.round(trimmedPx.width));
  const height = Math.max(1, Math.round((trimmedPx.height * width) / trimmedPx.width));
  return { outW: width, outH: height };
}

// ---- finding texts ----

type Params = Readonly<Record<string, number | string | undefined>>;

const num = (p: Params, key: string): number => {
  const v = p[key];
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : 0;
  return Number.isFinite(n) ? n : 0;
};
const plain = (p: Params, key: string) => formatPlain(num(p, key));
const text = (p: Params, key: string): string => {
  const v = p[key];
  return typeof v === "number" ? formatPlain(v) : (v ?? "");
};
const mm = (p: Params, key: string) => {
  const x = num(p, key);
  return `${formatFixed(x, Number.isInteger(x) ? 0 : 1)} mm`;
};

export function findingText(finding: Pick<PrintFinding, "ruleId" | "params">): { title: string; detail: string } {
  const f = texts.print.findings;
  const p: Params = finding.params ?? {};
  const id = finding.ruleId;
  switch (id) {
    case "format.unreadable":
    case "format.notUploadable":
    case "format.jpegNoAlpha":
    case "format.animated":
    case "format.interlaced":
    case "format.bitDepth16":
    case "format.indexed":
    case "resolution.upscaleNeeded":
    case "layout.empty":
    case "layout.touchesEdge":
    case "color.cmyk":
    case "color.noProfile":
    case "color.unsupportedProfile":
    case "color.grayscale":
    case "color.nearBlack":
    case "alpha.missing":
    case "alpha.opaqueBackground":
      return { title: f[id].title, detail: f[id].detail() };
    case "size.belowMinPixels":
      return {
        title: f[id].title,
        detail: f[id].detail({ widthPx: plain(p, "widthPx"), heightPx: plain(p, "heightPx"), minPx: plain(p, "minPx") }),
      };
    case "size.aboveMaxPixels":
      return {
        title: f[id].title,
        detail: f[id].detail({ widthPx: plain(p, "widthPx"), heightPx: plain(p, "heightPx"), maxPx: plain(p, "maxPx") }),
      };
    case "file.tooLarge":
      return {
        title: f[id].title,
        detail: f[id].detail({ fileBytes: formatBytes(num(p, "fileBytes")), limitBytes: formatBytes(num(p, "limitBytes")) }),
      };
    case "resolution.tooLow":
      return {
        title: f[id].title,
        detail: f[id].detail({ effectiveDpi: plain(p, "effectiveDpi"), maxWidthMm: plain(p, "maxWidthMm") }),
      };
    case "resolution.belowTarget":
      return {
        title: f[id].title,
        detail: f[id].detail({
          effectiveDpi: plain(p, "effectiveDpi"),
          targetDpi: plain(p, "targetDpi"),
          maxWidthMm: plain(p, "maxWidthMm"),
        }),
      };
    case "resolution.metadataMismatch":
      return { title: f[id].title, detail: f[id].detail({ dpi: plain(p, "dpi") }) };
    case "layout.exceedsPrintArea":
      return {
        title: f[id].title,
        detail: f[id].detail({
          widthMm: mm(p, "widthMm"),
          heightMm: mm(p, "heightMm"),
          areaWidthMm: mm(p, "areaWidthMm"),
          areaHeightMm: mm(p, "areaHeightMm"),
        }),
      };
    case "layout.exceedsSafeArea":
      return {
        title: f[id].title,
        detail: f[id].detail({
          widthMm: mm(p, "widthMm"),
          heightMm: mm(p, "heightMm"),
          safeWidthMm: mm(p, "safeWidthMm"),
          safeHeightMm: mm(p, "safeHeightMm"),
        }),
      };
    case "color.profileDiffers":
      return { title: f[id].title, detail: f[id].detail({ from: text(p, "from"), to: text(p, "to") }) };
    case "alpha.semiTransparent":
      return { title: f[id].title, detail: f[id].detail({ sharePercent: formatFixed(num(p, "sharePercent"), 1) }) };
    case "alpha.ghostPixels":
      return { title: f[id].title, detail: f[id].detail({ count: plain(p, "count") }) };
    case "detail.thinLines":
      return { title: f[id].title, detail: f[id].detail({ minStrokeMm: formatFixed(num(p, "minStrokeMm"), 1) }) };
    case "contrast.lowOnGarment":
      return { title: f[id].title, detail: f[id].detail({ garment: text(p, "garment") }) };
    default:
      return unreachable(id, "PrintRuleId");
  }
}
