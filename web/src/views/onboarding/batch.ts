// The install batch of the first-start assistant, as a reducer over the preview answers, the
// install channels and the automatic setups. Every item moves on its own; the batch is settled once
// no item can change any more.
import type { AppError, InstallationView, InstallEvent, InstallPhase, InstallPlan } from "../../store";

export type ItemState = "pending" | "running" | "done" | "failed" | "cancelled";
export type SetupState = "off" | "pending" | "running" | "done" | "needsYou";

export interface BatchItem {
  programId: string;
  name: string;
  plan: InstallPlan | null;
  planError: AppError | null;
  state: ItemState;
  progress: number;
  phase: InstallPhase | null;
  jobId: string | null;
  startedAt: number | null;
  downloaded: number;
  installation: InstallationView | null;
  error: AppError | null;
  setup: SetupState;
  setupCount: number;
}

export type BatchAction =
  | { type: "fill"; programs: readonly { id: string; name: string }[]; applySetup: boolean }
  | { type: "plan"; programId: string; plan: InstallPlan }
  | { type: "planFailed"; programId: string; error: AppError }
  | { type: "start"; programId: string; at: number }
  | { type: "event"; programId: string; event: InstallEvent }
  | { type: "installed"; programId: string; installation: InstallationView }
  | { type: "installFailed"; programId: string; error: AppError }
  | { type: "setupStarted"; programId: string }
  | { type: "setupEnded"; programId: string; count: number; needsYou: boolean };

// The download fills the bar to 0.8, unpacking the rest. A total of 0 gives no share, never NaN.
export const DOWNLOAD_SHARE = 0.8;

function share(part: number, total: number | null | undefined): number {
  return total !== null && total !== undefined && total > 0 ? Math.min(1, Math.max(0, part / total)) : 0;
}

function applyEvent(item: BatchItem, event: InstallEvent): BatchItem {
  switch (event.type) {
    case "started":
      return { ...item, jobId: event.jobId };
    case "phase":
      return { ...item, phase: event.phase };
    case "downloadProgress":
      return { ...item, progress: share(event.downloadedBytes, event.totalBytes) * DOWNLOAD_SHARE, downloaded: event.downloadedBytes };
    case "extractProgress":
      return { ...item, progress: DOWNLOAD_SHARE + share(event.entriesDone, event.entriesTotal) * (1 - DOWNLOAD_SHARE) };
    default:
      return item;
  }
}

export function batchReducer(items: BatchItem[], action: BatchAction): BatchItem[] {
  if (action.type === "fill") {
    // Filled once per visit: a batch with items keeps them.
    if (items.length > 0) return items;
    return action.programs.map((p) => ({
      programId: p.id,
      name: p.name,
      plan: null,
      planError: null,
      state: "pending",
      progress: 0,
      phase: null,
      jobId: null,
      startedAt: null,
      downloaded: 0,
      installation: null,
      error: null,
      setup: action.applySetup ? "pending" : "off",
      setupCount: 0,
    }));
  }
  return items.map((item) => {
    if (item.programId !== action.programId) return item;
    switch (action.type) {
      case "plan":
        return { ...item, plan: action.plan, planError: null };
      case "planFailed":
        return { ...item, planError: action.error };
      case "start":
        return item.state === "pending" && item.plan ? { ...item, state: "running", startedAt: action.at } : item;
      case "event":
        return item.state === "running" ? applyEvent(item, action.event) : item;
      case "installed":
        return { ...item, state: "done", progress: 1, installation: action.installation };
      case "installFailed":
        return { ...item, state: action.error.kind === "cancelled" ? "cancelled" : "failed", error: action.error };
      case "setupStarted":
        return { ...item, setup: "running" };
      case "setupEnded":
        return { ...item, setup: action.needsYou ? "needsYou" : "done", setupCount: action.count };
    }
  });
}

export function itemSettled(item: BatchItem): boolean {
  return item.state === "done" || item.state === "failed" || item.state === "cancelled" || (item.plan === null && item.planError !== null);
}

export function batchSettled(items: readonly BatchItem[]): boolean {
  return items.length > 0 && items.every(itemSettled);
}

// Step 3 may start once every preview has answered and at least one gave a plan.
export function previewsReady(items: readonly BatchItem[]): boolean {
  return items.length > 0 && items.every((i) => i.plan !== null || i.planError !== null) && items.some((i) => i.plan !== null);
}
