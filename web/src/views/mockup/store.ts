// The mockup view's session: every choice the user made and the export's progress. It outlives the
// view, so leaving and coming back shows the same mockup. Answers that take a while (the motif's
// analysis, an export's steps) carry the generation they began under; once another motif is
// chosen or the export was left behind they change nothing.
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import type { FileHandleInfo, MockupDocumentInput, MockupTemplate } from "../../store";
import { OUTPUT_SIZES, type Backdrop, type DesignAnalysis, type SizeKey } from "./model";

export type ExportState =
  | { kind: "idle" }
  | { kind: "running"; done: number; total: number }
  | { kind: "done"; files: FileHandleInfo[] }
  | { kind: "error"; message: string };

export interface Design {
  handle: FileHandleInfo;
  url: string;
  relPath: string | null;
}

export interface Placement {
  widthMm: number;
  offsetTopMm: number;
  offsetCenterMm: number;
}

export interface MockupViewState {
  product: "tee" | "hoodie";
  viewSide: "front" | "back";
  colorChoice: string;
  exportColorIds: string[];
  design: Design | null;
  designGeneration: number;
  analysis: DesignAnalysis | null;
  placement: Placement;
  // Once the user placed the motif, the print profile no longer places it.
  placementTouched: boolean;
  // The template the placement was made on.
  placedOn: string;
  stageId: string;
  sizeKey: SizeKey;
  contactSheet: boolean;
  projectChoice: string;
  showAnyway: boolean;
  exportState: ExportState;
  exportGeneration: number;
}

export const INITIAL_MOCKUP: MockupViewState = {
  product: "tee",
  viewSide: "front",
  colorChoice: "schwarz",
  exportColorIds: ["schwarz"],
  design: null,
  designGeneration: 0,
  analysis: null,
  placement: { widthMm: 280, offsetTopMm: 60, offsetCenterMm: 0 },
  placementTouched: false,
  placedOn: "",
  stageId: "transparent",
  sizeKey: "shop",
  contactSheet: false,
  projectChoice: "",
  showAnyway: false,
  exportState: { kind: "idle" },
  exportGeneration: 0,
};

// What a stored document sets, once its template, backdrop and motif are known.
export interface Restored {
  template: MockupTemplate;
  colorId: string;
  design: Design | null;
  placement: Placement;
  stageId: string;
  sizeKey: SizeKey;
}

export type MockupAction =
  | { type: "product"; product: "tee" | "hoodie" }
  | { type: "view"; view: "front" | "back" }
  | { type: "color"; colorId: string }
  | { type: "exportColor"; colorId: string; on: boolean }
  | { type: "design"; design: Design }
  | { type: "analysis"; generation: number; analysis: DesignAnalysis }
  | { type: "place"; placement: Partial<Placement> }
  | { type: "profilePlacement"; widthMm: number; offsetTopMm: number }
  | { type: "template"; templateId: string }
  | { type: "stage"; stageId: string }
  | { type: "size"; sizeKey: SizeKey }
  | { type: "toggleContact" }
  | { type: "project"; projectId: string }
  | { type: "showAnyway" }
  | { type: "restore"; restored: Restored }
  | { type: "idle" }
  | { type: "exportStart"; total: number }
  | { type: "exportStep"; generation: number; state: ExportState };

const IDLE = { exportState: { kind: "idle" } } as const;

export function mockupReducer(state: MockupViewState, action: MockupAction): MockupViewState {
  switch (action.type) {
    case "product":
      return { ...state, product: action.product, ...IDLE };
    case "view":
      return { ...state, viewSide: action.view };
    case "color":
      return { ...state, colorChoice: action.colorId, ...IDLE };
    case "exportColor": {
      const rest = state.exportColorIds.filter((x) => x !== action.colorId);
      return { ...state, exportColorIds: action.on ? [...rest, action.colorId] : rest, ...IDLE };
    }
    case "design":
      return { ...state, design: action.design, designGeneration: state.designGeneration + 1, analysis: null, showAnyway: false, ...IDLE };
    case "analysis":
      return action.generation === state.designGeneration ? { ...state, analysis: action.analysis } : state;
    case "place":
      return { ...state, placement: { ...state.placement, ...action.placement }, placementTouched: true };
    case "profilePlacement":
      if (state.placementTouched) return state;
      if (state.placement.widthMm === action.widthMm && state.placement.offsetTopMm === action.offsetTopMm) return state;
      return { ...state, placement: { ...state.placement, widthMm: action.widthMm, offsetTopMm: action.offsetTopMm } };
    case "template":
      return state.placedOn === action.templateId ? state : { ...state, placedOn: action.templateId, placementTouched: false };
    case "stage":
      return { ...state, stageId: action.stageId };
    case "size":
      return { ...state, sizeKey: action.sizeKey };
    case "toggleContact":
      return { ...state, contactSheet: !state.contactSheet };
    case "project":
      return { ...state, projectChoice: action.projectId };
    case "showAnyway":
      return { ...state, showAnyway: true };
    case "restore": {
      const r = action.restored;
      const design = r.design ?? state.design;
      return {
        ...state,
        product: r.template.product === "hoodie" ? "hoodie" : "tee",
        viewSide: r.template.view === "back" ? "back" : "front",
        colorChoice: r.colorId,
        exportColorIds: state.exportColorIds.includes(r.colorId) ? state.exportColorIds : [...state.exportColorIds, r.colorId],
        design,
        designGeneration: design === state.design ? state.designGeneration : state.designGeneration + 1,
        analysis: design === state.design ? state.analysis : null,
        placement: r.placement,
        placementTouched: true,
        placedOn: r.template.id,
        stageId: r.stageId,
        sizeKey: r.sizeKey,
        ...IDLE,
      };
    }
    case "idle":
      return state.exportState.kind === "idle" ? state : { ...state, ...IDLE };
    case "exportStart":
      return { ...state, exportState: { kind: "running", done: 0, total: action.total }, exportGeneration: state.exportGeneration + 1 };
    case "exportStep":
      return action.generation === state.exportGeneration && state.exportState.kind === "running" ? { ...state, exportState: action.state } : state;
  }
}

export const mockupViewStore = createStore<MockupViewState>()(() => INITIAL_MOCKUP);

export function dispatchMockup(action: MockupAction): void {
  mockupViewStore.setState((s) => mockupReducer(s, action), true);
}

export function useMockupView<U>(selector: (s: MockupViewState) => U): U {
  return useStore(mockupViewStore, selector);
}

function sameBackground(a: MockupDocumentInput["background"], b: MockupDocumentInput["background"]): boolean {
  if (a.kind !== b.kind) return false;
  return a.kind !== "color" || (b.kind === "color" && a.hex.toLowerCase() === b.hex.toLowerCase());
}

// The choices a stored document names, matched against what the view offers; a template that is
// no longer installed restores nothing.
export function restoredFrom(
  data: MockupDocumentInput,
  templates: readonly MockupTemplate[],
  stagesOf: (template: MockupTemplate) => readonly Backdrop[],
  design: Design | null,
): Restored | null {
  const template = templates.find((x) => x.id === data.templateId);
  if (!template) return null;
  const stage = stagesOf(template).find((s) => sameBackground(s.background, data.background));
  const sizeKey = (Object.keys(OUTPUT_SIZES) as SizeKey[]).find((k) => OUTPUT_SIZES[k].width === data.exportSizePx.width && OUTPUT_SIZES[k].height === data.exportSizePx.height);
  return {
    template,
    colorId: data.colorId,
    design,
    placement: { ...data.placement },
    stageId: stage?.id ?? "transparent",
    sizeKey: sizeKey ?? "shop",
  };
}

// The document the view writes for its current choices, or null while it has nothing to store.
export function mockupDocument(
  state: Pick<MockupViewState, "design" | "placement" | "sizeKey">,
  template: MockupTemplate | null,
  colorId: string,
  background: MockupDocumentInput["background"],
): MockupDocumentInput | null {
  if (!template || !state.design?.relPath) return null;
  return {
    templateId: template.id,
    colorId,
    design: { relPath: state.design.relPath },
    placement: { ...state.placement },
    background,
    exportSizePx: { ...OUTPUT_SIZES[state.sizeKey] },
  };
}
