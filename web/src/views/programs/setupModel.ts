// The setup tab's rules: selection and choices per plan, the summary, what the output bar shows and
// what an apply sends. Pure; the tab is a thin view over it.
import type {
  ConflictResolution,
  PlanComponent,
  SetupApplyReq,
  SetupHistoryEntry,
  SetupPlan,
  SetupUndoResult,
} from "../../bridge/records.generated";
import { formatTime, texts } from "../../texts";

const t = texts.programs.setup;

export interface SetupChoices {
  planId: string | null;
  selected: ReadonlySet<string>;
  resolutions: Readonly<Record<string, ConflictResolution>>;
}

// A new plan id starts over: the default selection, and every conflict placed beside the file.
export function choicesFor(plan: SetupPlan): SetupChoices {
  return {
    planId: plan.planId,
    selected: new Set(plan.components.filter((c) => c.defaultSelected).map((c) => c.id)),
    resolutions: Object.fromEntries(plan.conflicts.map((c) => [c.conflictId, "keepBoth" as ConflictResolution])),
  };
}

export function summaryText(plan: SetupPlan | null): string {
  if (!plan) return t.comparing;
  const required = plan.components.filter((c) => !c.optional);
  const a = required.filter((c) => c.status === "current").length;
  const n = required.length;
  if (a === n) return t.summaryApplied(plan.packLabel);
  if (a === 0) return t.summaryNone(plan.packLabel);
  return t.summaryPartial(plan.packLabel, a, n);
}

function selectedComponents(plan: SetupPlan, choices: SetupChoices): PlanComponent[] {
  return plan.components.filter((c) => choices.selected.has(c.id));
}

export function conflictOf(plan: SetupPlan, componentId: string) {
  return plan.conflicts.find((c) => c.componentId === componentId) ?? null;
}

export interface SummaryEntry {
  label: string;
  value: string;
}

export function outputSummary(plan: SetupPlan, choices: SetupChoices): SummaryEntry[] {
  const todo = selectedComponents(plan, choices).filter((c) => c.status !== "current");
  const items: SummaryEntry[] = [{ label: t.sumStatus, value: t.components(todo.length) }];
  const fresh = todo.filter((c) => c.status === "new").length;
  if (fresh > 0) items.push({ label: t.sumNew, value: t.newCount(fresh) });
  const changed = todo.filter((c) => c.status === "outdated" || c.status === "partial" || c.status === "userModified").length;
  if (changed > 0) items.push({ label: t.sumOutdated, value: t.updatedCount(changed) });
  const overwrites = todo.some((c) => {
    if (c.status !== "userModified") return false;
    const conflict = conflictOf(plan, c.id);
    return conflict !== null && choices.resolutions[conflict.conflictId] === "overwrite";
  });
  if (plan.previous != null || overwrites || todo.some((c) => c.status === "outdated"))
    items.push({ label: t.sumBackup, value: t.backupWillBe });
  return items;
}

export function hasWork(plan: SetupPlan, choices: SetupChoices): boolean {
  return selectedComponents(plan, choices).some((c) => c.status !== "current");
}

export function totalOperations(plan: SetupPlan, choices: SetupChoices): number {
  return selectedComponents(plan, choices).reduce((sum, c) => sum + c.operations.length, 0);
}

// Components in the plan's order; a choice only for the conflicts of what is selected.
export function applyRequest(plan: SetupPlan, choices: SetupChoices): SetupApplyReq {
  const components = selectedComponents(plan, choices).map((c) => c.id);
  const resolutions: Record<string, ConflictResolution> = {};
  for (const conflict of plan.conflicts)
    if (choices.selected.has(conflict.componentId)) resolutions[conflict.conflictId] = choices.resolutions[conflict.conflictId] ?? "keepBoth";
  return { planId: plan.planId, components, resolutions };
}

export type ApplyResult = Pick<SetupHistoryEntry, "setupId" | "appliedAt" | "backupsTaken" | "components" | "failures" | "undoAvailable">;

export interface Running {
  index: number;
  total: number;
}

export type BarState =
  | { kind: "running"; label: string; progress: number | null }
  | { kind: "done"; message: string; announce: string; undo: boolean }
  | { kind: "ready"; label: string }
  | { kind: "blocked"; label: string; reason: string };

export function barState(
  plan: SetupPlan | null,
  choices: SetupChoices,
  running: Running | null,
  result: ApplyResult | null,
  name: string,
): BarState {
  if (running) return { kind: "running", label: t.applying, progress: running.total > 0 ? running.index / running.total : null };
  if (result) {
    let message = t.appliedAt(formatTime(result.appliedAt));
    if (result.backupsTaken > 0) message += t.backupTaken;
    if (plan?.restartHint) message += t.restart(name);
    return { kind: "done", message, announce: t.announce(result.components.length), undo: result.undoAvailable };
  }
  if (!plan) return { kind: "blocked", label: t.apply, reason: t.comparing };
  if (hasWork(plan, choices)) return { kind: "ready", label: t.apply };
  return { kind: "blocked", label: t.apply, reason: t.upToDate };
}

export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

// The failing target of a component in the last apply, or null.
export function failedTarget(component: PlanComponent, result: ApplyResult | null): string | null {
  if (!result) return null;
  const targets = new Set(component.operations.map((o) => o.target));
  return result.failures.find((f) => targets.has(f.target))?.target ?? null;
}

export function undoToast(result: SetupUndoResult): string {
  const kept = result.keptModified?.length ?? 0;
  return t.undone(result.restored, result.removed) + (kept > 0 ? t.kept(kept) : "");
}

export function previewText(component: PlanComponent): { swatches: string[] } | { text: string } {
  const { colors = [], fonts = [], formats = [] } = component.preview ?? {};
  if (colors.length > 0) return { swatches: colors };
  if (fonts.length > 0) return { text: fonts.join(" · ") };
  if (formats.length > 0) return { text: formats.join(" · ") };
  return { text: "—" };
}
