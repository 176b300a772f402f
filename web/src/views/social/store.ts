// The social view's session: what the user chose around the document (format, templates,
// project, overlays) and the export's progress. It outlives the view, so leaving and coming back
// shows the same templates; the document itself lives in the document session. Each export run
// has a number of its own: the steps of a run left behind (the user changed something and started
// another) never show over the run that followed, even for the same document.
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import type { FileHandleInfo, SocialFormat, SocialTemplate } from "../../store";
import { SINGLE_FORMATS, type FormatChoice } from "./model";

export type ExportState =
  | { kind: "idle" }
  | { kind: "running"; done: number; total: number }
  | { kind: "done"; files: FileHandleInfo[] }
  | { kind: "error"; message: string };

export interface SocialViewState {
  format: FormatChoice;
  chosen: Partial<Record<SocialFormat, string>>;
  projectChoice: string;
  showZones: boolean;
  showGrid: boolean;
  // The export format of shown templates other than the primary one, whose format is its document's.
  exportFormats: Record<string, "png" | "jpeg">;
  exportState: ExportState;
  // The number of the last run started; only its steps show.
  exportRun: number;
  assetUrls: Record<string, string>;
}

export const INITIAL_SOCIAL: SocialViewState = {
  format: "post",
  chosen: {},
  projectChoice: "",
  showZones: true,
  showGrid: true,
  exportFormats: {},
  exportState: { kind: "idle" },
  exportRun: 0,
  assetUrls: {},
};

export type SocialAction =
  | { type: "format"; format: FormatChoice }
  | { type: "template"; template: SocialTemplate }
  | { type: "project"; projectId: string }
  | { type: "toggleZones" }
  | { type: "toggleGrid" }
  | { type: "exportFormat"; templateId: string; format: "png" | "jpeg" }
  | { type: "assetUrl"; relPath: string; url: string }
  | { type: "idle" }
  | { type: "exportStart"; total: number }
  | { type: "exportStep"; run: number; state: ExportState };

// Back to idle; the steps of a run still going no longer show.
const IDLE = { exportState: { kind: "idle" } } as const;

export function socialReducer(state: SocialViewState, action: SocialAction): SocialViewState {
  switch (action.type) {
    case "format":
      return { ...state, format: action.format, ...IDLE };
    case "template": {
      const tpl = action.template;
      const single = (SINGLE_FORMATS as string[]).includes(tpl.format);
      const format = state.format !== "all" && tpl.format !== state.format && single ? (tpl.format as FormatChoice) : state.format;
      return { ...state, format, chosen: { ...state.chosen, [tpl.format]: tpl.id }, ...IDLE };
    }
    case "project":
      return { ...state, projectChoice: action.projectId };
    case "toggleZones":
      return { ...state, showZones: !state.showZones };
    case "toggleGrid":
      return { ...state, showGrid: !state.showGrid };
    case "exportFormat":
      return { ...state, exportFormats: { ...state.exportFormats, [action.templateId]: action.format }, ...IDLE };
    case "assetUrl":
      return state.assetUrls[action.relPath] === action.url ? state : { ...state, assetUrls: { ...state.assetUrls, [action.relPath]: action.url } };
    case "idle":
      return state.exportState.kind === "idle" ? state : { ...state, ...IDLE };
    case "exportStart":
      return { ...state, exportState: { kind: "running", done: 0, total: action.total }, exportRun: state.exportRun + 1 };
    case "exportStep":
      return action.run === state.exportRun && state.exportState.kind === "running" ? { ...state, exportState: action.state } : state;
  }
}

export const socialViewStore = createStore<SocialViewState>()(() => INITIAL_SOCIAL);

export function dispatchSocial(action: SocialAction): void {
  socialViewStore.setState((s) => socialReducer(s, action), true);
}

export function useSocialView<U>(selector: (s: SocialViewState) => U): U {
  return useStore(socialViewStore, selector);
}

// The template a stored document belongs to: "Social/{template id}.social.json".
export function templateOfPath(relPath: string): string | null {
  const m = /^Social\/(.+)\.social\.json$/.exec(relPath);
  return m ? m[1]! : null;
}
