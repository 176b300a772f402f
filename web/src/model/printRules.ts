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

// The rows in the order the page lists them.
export const CHECK_IDS = [
  "format",
  "size",
  "resolution",
  "fit",
  "alphaBg",
  "semi",
  "ghost",
  "strokes",
  "color",
  "fileSize",
  "contrast",
] as const;
export type CheckId = (typeof CHECK_IDS)[number];

// The row of every rule: a rule id the core adds fails to compile until it has one.
export const GROUPS: Record<PrintRuleId, CheckId> = {
  "format.unreadable": "format",
  "format.notUploadable": "format",
  "format.jpegNoAlpha": "format",
  "format.animated": "format",
  "format.interlaced": "format",
  "format.bitDepth16": "format",
  "format.indexed": "format",
  "size.belowMinPixels": "size",
  "size.aboveMaxPixels": "size",
  "resolution.tooLow": "resolution",
  "resolution.belowTarget": "resolution",
  "resolution.metadataMismatch": "resolution",
  "resolution.upscaleNeeded": "resolution",
  "layout.empty": "fit",
  "layout.exceedsPrintArea": "fit",
  "layout.exceedsSafeArea": "fit",
  "layout.touchesEdge": "fit",
  "alpha.missing": "alphaBg",
  "alpha.opaqueBackground": "alphaBg",
  "alpha.semiTransparent": "semi",
  "alpha.ghostPixels": "ghost",
  "detail.thinLines": "strokes",
  "color.cmyk": "color",
  "color.noProfile": "color",
  "color.unsupportedProfile": "color",
  "color.profileDiffers": "color",
  "color.grayscale": "color",
  "color.nearBlack": "color",
  "file.tooLarge": "fileSize",
  "contrast.lowOnGarment": "contrast",
};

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

// The rows whose rules need the image's pixels or its visible motif; the layout rules measure
// the motif, so without pixels "fits" would be a guess.
const PIXEL_GROUPS: readonly CheckId[] = ["resolution", "fit", "alphaBg", "semi", "ghost", "contrast"];

// A report states its trimmed size whenever pixels were read and something is visible; an
// empty image says so by its own finding. A CMYK image is never decoded for the check.
type PixelFacts = Pick<ReportInput, "color" | "trimmedPx" | "findings">;

function pixelsUnread(r: PixelFacts): boolean {
  if (r.trimmedPx) return false;
  return r.color.profile === "cmyk" || ("trimmedPx" in r && !r.findings.some((f) => f.ruleId === "layout.empty"));
}

// The pixel size the export and the preview work from: the visible motif, or, where the core
// read no pixels (a CMYK image), the size the file's header states. Null for an empty image.
export function motifPx(r: PixelFacts & Pick<ReportInput, "file">): { width: number; height: number } | null {
  if (r.trimmedPx && r.trimmedPx.width > 0) return r.trimmedPx;
  if (!pixelsUnread(r) || r.file.widthPx <= 0) return null;
  return { width: r.file.widthPx, height: r.file.heightPx };
}

export function buildReportChecks(report: ReportInput, profile: ProfileInput): ReportCheck[] {
  return CHECK_IDS.map((id) => {
    const findings = report.findings.filter((f) => GROUPS[f.ruleId] === id);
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
      notCheckedWhy = report.color.profile === "cmyk" ? texts.print.pixelsNotReadCmyk : texts.print.pixelsNotRead;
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

// A rule id with its own parameters, one alternative per rule.
export type RuleParams<F = PrintFinding> = F extends unknown ? Pick<F, Extract<keyof F, "ruleId" | "params">> : never;

// Parameters are typed, but a report from an older core may lack one: a missing
// or unusable figure reads as 0, a missing text as empty.
const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : 0;
  return Number.isFinite(n) ? n : 0;
};
const plain = (v: unknown) => formatPlain(num(v));
const text = (v: unknown): string => (typeof v === "number" ? formatPlain(v) : typeof v === "string" ? v : "");
const mm = (v: unknown) => {
  const x = num(v);
  return `${formatFixed(x, Number.isInteger(x) ? 0 : 1)} mm`;
};

type FindingTexts = typeof texts.print.findings;

// A rule's title with its detail filled from the arguments its text takes.
function say<K extends PrintRuleId>(id: K, ...args: Parameters<FindingTexts[K]["detail"]>): { title: string; detail: string } {
  const own = texts.print.findings[id];
  // One rule's text with that rule's arguments: the union of all rules' texts cannot see they belong together.
  return { title: own.title, detail: (own.detail as (...a: typeof args) => string)(...args) };
}

export function findingText(finding: RuleParams): { title: string; detail: string } {
  switch (finding.ruleId) {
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
      return say(finding.ruleId);
    case "size.belowMinPixels": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { widthPx: plain(p.widthPx), heightPx: plain(p.heightPx), minPx: plain(p.minPx) });
    }
    case "size.aboveMaxPixels": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { widthPx: plain(p.widthPx), heightPx: plain(p.heightPx), maxPx: plain(p.maxPx) });
    }
    case "file.tooLarge": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { fileBytes: formatBytes(num(p.fileBytes)), limitBytes: formatBytes(num(p.limitBytes)) });
    }
    case "resolution.tooLow": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { effectiveDpi: plain(p.effectiveDpi), maxWidthMm: plain(p.maxWidthMm) });
    }
    case "resolution.belowTarget": {
      const p = paramsOf(finding);
      return say(finding.ruleId, {
          effectiveDpi: plain(p.effectiveDpi),
          targetDpi: plain(p.targetDpi),
          maxWidthMm: plain(p.maxWidthMm),
        });
    }
    case "resolution.metadataMismatch": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { dpi: plain(p.dpi) });
    }
    case "layout.exceedsPrintArea": {
      const p = paramsOf(finding);
      return say(finding.ruleId, {
          widthMm: mm(p.widthMm),
          heightMm: mm(p.heightMm),
          areaWidthMm: mm(p.areaWidthMm),
          areaHeightMm: mm(p.areaHeightMm),
        });
    }
    case "layout.exceedsSafeArea": {
      const p = paramsOf(finding);
      return say(finding.ruleId, {
          widthMm: mm(p.widthMm),
          heightMm: mm(p.heightMm),
          safeWidthMm: mm(p.safeWidthMm),
          safeHeightMm: mm(p.safeHeightMm),
        });
    }
    case "color.profileDiffers": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { from: text(p.from), to: text(p.to) });
    }
    case "alpha.semiTransparent": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { sharePercent: formatFixed(num(p.sharePercent), 1) });
    }
    case "alpha.ghostPixels": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { count: plain(p.count) });
    }
    case "detail.thinLines": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { minStrokeMm: formatFixed(num(p.minStrokeMm), 1) });
    }
    case "contrast.lowOnGarment": {
      const p = paramsOf(finding);
      return say(finding.ruleId, { garment: text(p.garment) });
    }
    default:
      return unreachable(finding, "PrintRuleId");
  }
}

// The rule's own parameters, each possibly absent in an older report.
function paramsOf<F extends RuleParams>(finding: F): Partial<F["params"]> {
  return finding.params ?? {};
}
