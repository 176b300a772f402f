// The setup tab's session as a reducer: the scope shown, the selection and choices for the plan at
// hand, a running apply with its steps, its result (with the undo) and a running undo.
import type { ConflictResolution, SetupPlan } from "../../bridge/records.generated";
import { type ApplyResult, choicesFor, type Running, type SetupChoices } from "./setupModel";

export const EMPTY_CHOICES: SetupChoices = { planId: null, selected: new Set(), resolutions: {} };

export interface SetupSession {
  scopeId: string | null;
  choices: SetupChoices;
  running: Running | null;
  result: ApplyResult | null;
  undoing: boolean;
}

export const INITIAL_SETUP: SetupSession = { scopeId: null, choices: EMPTY_CHOICES, running: null, result: null, undoing: false };

export type SetupAction =
  | { type: "scope"; id: string }
  | { type: "plan"; plan: SetupPlan }
  | { type: "toggle"; plan: SetupPlan; id: string; on: boolean }
  | { type: "resolve"; plan: SetupPlan; conflictId: string; choice: ConflictResolution }
  | { type: "applyStarted"; total: number }
  | { type: "step"; index: number; total: number }
  | { type: "applied"; result: ApplyResult }
  | { type: "applyEnded" }
  | { type: "undoStarted" }
  | { type: "undone" }
  | { type: "undoEnded" };

// The choices that hold for a plan: those made for it, or its defaults until they are adopted.
export function currentChoices(choices: SetupChoices, plan: SetupPlan | null): SetupChoices {
  if (!plan) return EMPTY_CHOICES;
  return plan.planId === choices.planId ? choices : choicesFor(plan);
}

// A changed choice makes the last result stale.
function chosen(s: SetupSession, choices: SetupChoices): SetupSession {
  return { ...s, choices, result: null };
}

export function setupReducer(s: SetupSession, a: SetupAction): SetupSession {
  switch (a.type) {
    case "scope":
      return { ...s, scopeId: a.id };
    case "plan":
      // Each new plan starts the selection over. The last apply result stays: the apply itself
      // changes the files and so brings a new plan, and its undo must stay reachable.
      return a.plan.planId === s.choices.planId ? s : { ...s, choices: choicesFor(a.plan) };
    case "toggle": {
      const current = currentChoices(s.choices, a.plan);
      const selected = new Set(current.selected);
      if (a.on) selected.add(a.id);
      else selected.delete(a.id);
      return chosen(s, { ...current, selected });
    }
    case "resolve": {
      const current = currentChoices(s.choices, a.plan);
      return chosen(s, { ...current, resolutions: { ...current.resolutions, [a.conflictId]: a.choice } });
    }
    case "applyStarted":
      return { ...s, running: { index: 0, total: a.total } };
    case "step":
      return s.running ? { ...s, running: { index: a.index, total: a.total } } : s;
    case "applied":
      return { ...s, result: a.result };
    case "applyEnded":
      return { ...s, running: null };
    case "undoStarted":
      return { ...s, undoing: true };
    case "undone":
      return { ...s, result: null };
    case "undoEnded":
      return { ...s, undoing: false };
  }
}
