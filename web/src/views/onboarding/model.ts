// The first-start assistant's session as one state machine: the step, the choices and the install
// batch. The batch carries a generation: a batch built anew (the choice changed before anything was
// started) drops the answers that arrive for the old one.
import type { OnboardingState as SavedOnboarding } from "../../store";
import { batchReducer, batchSettled, type BatchAction, type BatchItem } from "./batch";

export const SUMMARY = 7;

export function resumeStep(status: string | undefined, step: number | undefined): number {
  return status === "inProgress" && (step ?? 0) > 0 ? Math.min(3, step ?? 0) : 0;
}

export interface AssistantState {
  // Null until the saved progress is known.
  step: number | null;
  selected: string[];
  applySetup: boolean;
  expanded: string[];
  generation: number;
  batch: BatchItem[];
  // Once pressed, the installs run and the batch is never built again during this visit.
  started: boolean;
  // When the last item of the batch settled: the downloads' clock stops there.
  settledAt: number | null;
}

export const INITIAL_ASSISTANT: AssistantState = {
  step: null,
  selected: [],
  applySetup: true,
  expanded: [],
  generation: 0,
  batch: [],
  started: false,
  settledAt: null,
};

export type AssistantAction =
  | { type: "loaded"; saved: Pick<SavedOnboarding, "status" | "step" | "selectedPrograms" | "applySetup"> }
  | { type: "goTo"; step: number }
  | { type: "select"; programId: string; on: boolean }
  | { type: "applySetup"; on: boolean }
  | { type: "toggleDetails"; programId: string }
  | { type: "fill"; generation: number; programs: readonly { id: string; name: string }[] }
  | { type: "startAll"; at: number }
  | { type: "batch"; generation: number; action: BatchAction; at: number };

// Whether entering the review must build the batch for these programs (in this order).
export function needsFill(state: AssistantState, programIds: readonly string[]): boolean {
  if (state.started || programIds.length === 0) return false;
  return state.batch.length !== programIds.length || state.batch.some((item, i) => item.programId !== programIds[i]);
}

export function assistantReducer(state: AssistantState, action: AssistantAction): AssistantState {
  switch (action.type) {
    case "loaded":
      // Only the first answer counts: later settings must not pull the user back a step.
      if (state.step !== null) return state;
      return {
        ...state,
        step: resumeStep(action.saved.status, action.saved.step),
        selected: [...action.saved.selectedPrograms],
        applySetup: action.saved.applySetup,
      };
    case "goTo":
      return { ...state, step: action.step };
    case "select":
      return {
        ...state,
        selected: action.on ? [...state.selected.filter((id) => id !== action.programId), action.programId] : state.selected.filter((id) => id !== action.programId),
      };
    case "applySetup":
      return { ...state, applySetup: action.on };
    case "toggleDetails":
      return {
        ...state,
        expanded: state.expanded.includes(action.programId) ? state.expanded.filter((id) => id !== action.programId) : [...state.expanded, action.programId],
      };
    case "fill": {
      const ids = action.programs.map((p) => p.id);
      if (action.generation <= state.generation || !needsFill(state, ids)) return state;
      return {
        ...state,
        generation: action.generation,
        batch: batchReducer([], { type: "fill", programs: action.programs, applySetup: state.applySetup }),
        expanded: [],
        settledAt: null,
      };
    }
    case "startAll": {
      if (state.started) return state;
      const batch = state.batch.reduce((items, item) => batchReducer(items, { type: "start", programId: item.programId, at: action.at }), state.batch);
      return { ...state, started: true, batch };
    }
    case "batch": {
      if (action.generation !== state.generation) return state;
      const batch = batchReducer(state.batch, action.action);
      const settledAt = state.settledAt ?? (state.started && batchSettled(batch) ? action.at : null);
      return { ...state, batch, settledAt };
    }
  }
}

// What step 4 says once nothing can change any more; nothing while something still runs.
export type BatchOutcome = { kind: "allLoaded" } | { kind: "partly"; loaded: number; total: number } | null;

export function batchOutcome(items: readonly BatchItem[]): BatchOutcome {
  if (!batchSettled(items)) return null;
  const loaded = items.filter((i) => i.state === "done").length;
  return loaded === items.length ? { kind: "allLoaded" } : { kind: "partly", loaded, total: items.length };
}

// Where an item ended up, for the setup step: one that can no longer be installed in this visit
// does not wait for its installation.
export type ItemOutcome = "installed" | "failed" | "cancelled" | "unavailable" | "waiting";

export function itemOutcome(item: BatchItem): ItemOutcome {
  if (item.state === "done") return "installed";
  if (item.state === "failed") return "failed";
  if (item.state === "cancelled") return "cancelled";
  if (item.plan === null && item.planError !== null) return "unavailable";
  return "waiting";
}
