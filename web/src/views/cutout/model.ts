// The cutout view's pure parts: the texts its measurement and controls compute, and its state
// machine. Answers carry the generation of the file they belong to, so an answer that arrives
// after another file was chosen changes nothing.
import type { AppError, BgRemoveStage, FileHandleInfo, PrintReport } from "../../store";
import { texts } from "../../texts";
import { formatFixed } from "../../texts/format";

export const STAGES: readonly BgRemoveStage[] = ["load", "infer", "compose", "encode"];

// Without a known resolution a pixel is taken as 0.085 mm, about 300 dpi.
export const FALLBACK_PIXEL_MM = 0.085;
export const FALLBACK_WARN_SHARE = 0.001;

export function pixelSizeMm(effectiveDpi: number | null | undefined): number {
  return effectiveDpi !== null && effectiveDpi !== undefined && effectiveDpi > 0 ? 25.4 / effectiveDpi : FALLBACK_PIXEL_MM;
}

export function softEdgeText(effectiveDpi: number | null | undefined): string {
  return `${formatFixed(Math.max(0.1, pixelSizeMm(effectiveDpi) * 4), 1)} mm`;
}

export function semiOverLimit(share: number, warnShare: number | null | undefined): boolean {
  return share > (warnShare ?? FALLBACK_WARN_SHARE);
}

export function dividerValueText(position: number): string {
  return texts.cutout.dividerValue(Math.round(100 - position));
}

export function moveDivider(position: number, key: string, shift: boolean): number | null {
  const step = shift ? 25 : 5;
  switch (key) {
    case "ArrowLeft":
    case "ArrowDown":
      return clampPercent(position - step);
    case "ArrowRight":
    case "ArrowUp":
      return clampPercent(position + step);
    case "Home":
      return 0;
    case "End":
      return 100;
    default:
      return null;
  }
}

export function clampPercent(v: number): number {
  return Math.min(100, Math.max(0, v));
}

// `stage` is null while nothing runs, 0 before the first stage and the stage's position + 1 after.
export function runButtonText(stage: number | null, hasResult: boolean): string {
  const t = texts.cutout;
  if (stage === null) return hasResult ? t.runAgain : t.run;
  const name = STAGES[stage - 1];
  return name ? t.stages[name] : t.running;
}

// The slider shows per cent; the core takes a fraction of 0 to 1, where 1 clears every colour.
export function toleranceFraction(percent: number): number {
  return clampPercent(Math.round(percent)) / 100;
}

export type Backdrop = "checker" | "garment" | "paper" | "ink";

export interface CutoutState {
  generation: number;
  file: FileHandleInfo | null;
  stage: number | null;
  result: FileHandleInfo | null;
  measure: PrintReport | null;
  error: AppError | null;
  saving: boolean;
  saved: FileHandleInfo | null;
  backdrop: Backdrop;
}

export const INITIAL_STATE: CutoutState = {
  generation: 0,
  file: null,
  stage: null,
  result: null,
  measure: null,
  error: null,
  saving: false,
  saved: null,
  backdrop: "checker",
};

export type CutoutAction =
  | { type: "file"; file: FileHandleInfo }
  | { type: "backdrop"; backdrop: Backdrop }
  | { type: "run"; generation: number }
  | { type: "stage"; generation: number; stage: BgRemoveStage }
  | { type: "result"; generation: number; result: FileHandleInfo }
  | { type: "measure"; generation: number; report: PrintReport }
  | { type: "error"; generation: number; error: AppError }
  | { type: "runEnded"; generation: number }
  | { type: "saving"; generation: number; on: boolean }
  | { type: "saved"; generation: number; file: FileHandleInfo };

export function cutoutReducer(state: CutoutState, action: CutoutAction): CutoutState {
  if (action.type === "file")
    return { ...state, generation: state.generation + 1, file: action.file, stage: null, result: null, measure: null, error: null, saving: false, saved: null };
  if (action.type === "backdrop") return { ...state, backdrop: action.backdrop };
  if (action.generation !== state.generation) return state;
  switch (action.type) {
    case "run":
      return { ...state, stage: 0, error: null, saved: null };
    case "stage":
      return { ...state, stage: STAGES.indexOf(action.stage) + 1 };
    case "result":
      return {
        ...state,
        result: action.result,
        measure: null,
        backdrop: state.backdrop === "checker" ? "garment" : state.backdrop,
      };
    case "measure":
      return { ...state, measure: action.report };
    case "error":
      return { ...state, error: action.error, stage: null };
    case "runEnded":
      return { ...state, stage: null };
    case "saving":
      return { ...state, saving: action.on };
    case "saved":
      return { ...state, saved: action.file, saving: false };
  }
}
