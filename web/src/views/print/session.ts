// The print check's whole session as a reducer. Every file taken or removed starts a new
// generation; an export answer carries the generation it was started in, so an answer that
// arrives after the file changed is dropped by construction (and a new file leaves the bar idle,
// whatever ran for the old one). Changes of the inputs return a
// finished or failed export to idle here, in one place, and never a running one.
import type { AppError, FileHandleInfo, PrintExportOptions, PrintExportResult, PrintExportStage, PrintTechnique } from "../../store";
import { FIT_VIEWPORT, type Viewport } from "../../model/viewport";
import type { PrintFix } from "../../model/printRules";

export const STAGES: readonly PrintExportStage[] = ["decode", "analyze", "fix", "resample", "colorConvert", "encode", "verify"];
export const DEFAULT_WIDTH_MM = 280;

export type ExportState =
  | { kind: "idle" }
  | { kind: "running"; stage: number }
  | { kind: "done"; result: PrintExportResult }
  | { kind: "error"; error: AppError };

export type Layer = "grid" | "safe" | "marks";
export type Destination = PrintExportOptions["destination"];

export const INITIAL_OPTIONS: PrintExportOptions = {
  mode: "trimmed",
  plannedWidthMm: DEFAULT_WIDTH_MM,
  offsetTopMm: 0,
  offsetCenterMm: 0,
  allowUpscale: false,
  colorProfile: "adobeRgb",
  fixes: { cleanGhostPixels: true, semiTransparency: "keep", nearBlackToPureBlack: false },
  writePlacementJson: true,
  destination: { kind: "dialog" },
};

export interface PrintSession {
  generation: number;
  file: FileHandleInfo | null;
  profileId: string;
  garmentId: string;
  technique: PrintTechnique;
  widthOverride: number | null;
  offsetTopOverride: number | null;
  options: PrintExportOptions;
  projectId: string;
  view: Viewport;
  layers: Record<Layer, boolean>;
  exportState: ExportState;
  expandedId: string | null;
  chosenFixes: ReadonlySet<PrintFix>;
  forceOpen: boolean;
  okOpen: boolean;
  exportOpen: boolean;
}

export const INITIAL_SESSION: PrintSession = {
  generation: 0,
  file: null,
  profileId: "",
  garmentId: "schwarz",
  technique: "dtg",
  widthOverride: null,
  offsetTopOverride: null,
  options: INITIAL_OPTIONS,
  projectId: "",
  view: FIT_VIEWPORT,
  layers: { grid: false, safe: true, marks: true },
  exportState: { kind: "idle" },
  expandedId: null,
  chosenFixes: new Set(),
  forceOpen: false,
  okOpen: false,
  exportOpen: false,
};

export type OptionsPatch = Partial<Omit<PrintExportOptions, "fixes">> & { fixes?: Partial<PrintExportOptions["fixes"]> };

export type PrintAction =
  | { type: "takeFile"; file: FileHandleInfo }
  | { type: "adoptFile"; file: FileHandleInfo }
  | { type: "removeFile" }
  | { type: "profilesArrived"; firstId: string }
  | { type: "projectsArrived"; firstId: string }
  | { type: "chooseProfile"; id: string; defaultWidthMm: number | null }
  | { type: "garment"; id: string }
  | { type: "technique"; technique: PrintTechnique }
  | { type: "width"; mm: number }
  | { type: "offsetTop"; mm: number }
  | { type: "options"; patch: OptionsPatch }
  | { type: "destination"; destination: Destination }
  | { type: "applyFix"; fix: PrintFix }
  | { type: "view"; view: Viewport }
  | { type: "toggleLayer"; layer: Layer }
  | { type: "expand"; id: string | null }
  | { type: "toggleRow"; id: string }
  | { type: "force"; open: boolean }
  | { type: "toggleOk" }
  | { type: "toggleExportSection" }
  | { type: "exportAgain" }
  | { type: "exportStarted"; generation: number }
  | { type: "exportStage"; generation: number; stage: PrintExportStage }
  | { type: "exportDone"; generation: number; result: PrintExportResult }
  | { type: "exportFailed"; generation: number; error: AppError };

const FIX_OPTIONS: Record<PrintFix, OptionsPatch> = {
  cleanGhostPixels: { fixes: { cleanGhostPixels: true } },
  semiTransparency: { fixes: { semiTransparency: "threshold" } },
  nearBlackToPureBlack: { fixes: { nearBlackToPureBlack: true } },
  colorProfile: { colorProfile: "adobeRgb" },
};

function patched(o: PrintExportOptions, patch: OptionsPatch): PrintExportOptions {
  return { ...o, ...patch, fixes: { ...o.fixes, ...patch.fixes } };
}

// A finished or failed export belongs to the inputs it was made from.
function settled(s: PrintSession): PrintSession {
  return s.exportState.kind === "done" || s.exportState.kind === "error" ? { ...s, exportState: { kind: "idle" } } : s;
}

function withWidth(s: PrintSession, mm: number): PrintSession {
  const before = s.widthOverride === null ? null : Math.round(s.widthOverride * 10);
  const next = { ...s, widthOverride: mm, options: { ...s.options, plannedWidthMm: mm } };
  return before === Math.round(mm * 10) ? next : settled(next);
}

function freshFile(s: PrintSession, file: FileHandleInfo | null): PrintSession {
  return { ...s, generation: s.generation + 1, file, chosenFixes: new Set(), expandedId: null };
}

export function printReducer(s: PrintSession, a: PrintAction): PrintSession {
  switch (a.type) {
    case "takeFile":
      return { ...freshFile(s, a.file), exportState: { kind: "idle" }, view: FIT_VIEWPORT };
    case "adoptFile":
      return s.file ? s : { ...freshFile(s, a.file), exportState: { kind: "idle" } };
    case "removeFile":
      return { ...freshFile(s, null), exportState: { kind: "idle" } };
    case "profilesArrived":
      return s.profileId === "" ? { ...s, profileId: a.firstId } : s;
    case "projectsArrived":
      if (s.projectId !== "") return s;
      return s.options.destination.kind === "dialog"
        ? { ...s, projectId: a.firstId, options: { ...s.options, destination: { kind: "project", projectId: a.firstId } } }
        : { ...s, projectId: a.firstId };
    case "chooseProfile": {
      const chosen = settled({ ...s, profileId: a.id, offsetTopOverride: null });
      return a.defaultWidthMm === null ? chosen : withWidth(chosen, a.defaultWidthMm);
    }
    case "garment":
      return a.id === s.garmentId ? s : settled({ ...s, garmentId: a.id });
    case "technique":
      return a.technique === s.technique ? s : settled({ ...s, technique: a.technique });
    case "width":
      return withWidth(s, a.mm);
    case "offsetTop":
      return settled({ ...s, offsetTopOverride: a.mm });
    case "options":
      return settled({ ...s, options: patched(s.options, a.patch) });
    case "destination": {
      const projectId = a.destination.kind === "project" ? a.destination.projectId : s.projectId;
      return settled({ ...s, projectId, options: { ...s.options, destination: a.destination } });
    }
    case "applyFix":
      return settled({ ...s, options: patched(s.options, FIX_OPTIONS[a.fix]), chosenFixes: new Set([...s.chosenFixes, a.fix]) });
    case "view":
      return { ...s, view: a.view };
    case "toggleLayer":
      return { ...s, layers: { ...s.layers, [a.layer]: !s.layers[a.layer] } };
    case "expand":
      return { ...s, expandedId: a.id };
    case "toggleRow":
      return { ...s, expandedId: s.expandedId === a.id ? null : a.id };
    case "force":
      return { ...s, forceOpen: a.open };
    case "toggleOk":
      return { ...s, okOpen: !s.okOpen };
    case "toggleExportSection":
      return { ...s, exportOpen: !s.exportOpen };
    case "exportAgain":
      return { ...s, exportState: { kind: "idle" } };
    case "exportStarted":
    case "exportStage":
    case "exportDone":
    case "exportFailed":
      return a.generation === s.generation ? { ...s, exportState: exportStateAfter(a) } : s;
  }
}

function exportStateAfter(
  a: Extract<PrintAction, { type: "exportStarted" | "exportStage" | "exportDone" | "exportFailed" }>,
): ExportState {
  switch (a.type) {
    case "exportStarted":
      return { kind: "running", stage: 0 };
    case "exportStage":
      return { kind: "running", stage: STAGES.indexOf(a.stage) + 1 };
    case "exportDone":
      return { kind: "done", result: a.result };
    case "exportFailed":
      // A cancel from the jobs panel ends silently.
      return a.error.kind === "cancelled" ? { kind: "idle" } : { kind: "error", error: a.error };
  }
}
