// The install dialog's session as a reducer. Every preview and every run is started under a new
// generation; its answers carry that generation, so an answer for a preview or run that was
// replaced is dropped by construction.
import type { AppError, InstallationView, InstallEvent, InstallPlan } from "../../store";

export type SetupState = "off" | "pending" | "running" | "done" | "needsYou";

export interface Progress {
  phase: string | null;
  download: { done: number; total: number; rate: number };
  extract: { done: number; total: number | null };
  verified: boolean;
  verifiedSha: string | null;
  setup: SetupState;
  setupCount: number;
  cancelling: boolean;
  jobId: string | null;
}

export type Stage =
  | { kind: "loading" }
  | { kind: "review"; plan: InstallPlan }
  | { kind: "running"; plan: InstallPlan; progress: Progress }
  | { kind: "done"; plan: InstallPlan; installation: InstallationView | null; setupCount: number; needsYou: boolean; progress: Progress }
  | { kind: "error"; error: AppError; plan: InstallPlan | null; progress: Progress | null };

export function startProgress(plan: InstallPlan, setupWanted: boolean): Progress {
  return {
    phase: null,
    download: { done: 0, total: plan.artifact.size, rate: 0 },
    extract: { done: 0, total: null },
    verified: false,
    verifiedSha: null,
    setup: setupWanted ? "pending" : "off",
    setupCount: 0,
    cancelling: false,
    jobId: null,
  };
}

// What one channel message does to the progress record; "resumed" and "retrying" change nothing.
export function applyInstallEvent(progress: Progress, event: InstallEvent): Progress {
  switch (event.type) {
    case "started":
      return { ...progress, jobId: event.jobId, download: { ...progress.download, total: event.totalBytes } };
    case "phase":
      return { ...progress, phase: event.phase };
    case "downloadProgress":
      return { ...progress, download: { done: event.downloadedBytes, total: event.totalBytes, rate: event.bytesPerSecond } };
    case "verified":
      return { ...progress, verified: true, verifiedSha: event.sha256 };
    case "extractProgress":
      return { ...progress, extract: { done: event.entriesDone, total: event.entriesTotal } };
    case "resumed":
    case "retrying":
    case "finished":
      return progress;
  }
}

export interface InstallSession {
  generation: number;
  stage: Stage;
  // The user's answer to the setup offer; null until they change the box.
  setupChoice: boolean | null;
}

export const INITIAL_INSTALL: InstallSession = { generation: 0, stage: { kind: "loading" }, setupChoice: null };

export type InstallAction =
  | { type: "reload"; generation: number }
  | { type: "planArrived"; generation: number; plan: InstallPlan }
  | { type: "previewFailed"; generation: number; error: AppError }
  | { type: "started"; generation: number; plan: InstallPlan; progress: Progress }
  | { type: "progress"; generation: number; progress: Progress }
  | { type: "cancelling" }
  | { type: "done"; generation: number; installation: InstallationView | null; setupCount: number; needsYou: boolean; progress: Progress }
  | { type: "failed"; generation: number; error: AppError; progress: Progress }
  | { type: "setupChoice"; on: boolean };

export function installReducer(s: InstallSession, a: InstallAction): InstallSession {
  switch (a.type) {
    case "reload":
      return { ...s, generation: a.generation, stage: { kind: "loading" } };
    case "started":
      return { ...s, generation: a.generation, stage: { kind: "running", plan: a.plan, progress: a.progress } };
    case "setupChoice":
      return { ...s, setupChoice: a.on };
    case "cancelling":
      return s.stage.kind === "running" ? { ...s, stage: { ...s.stage, progress: { ...s.stage.progress, cancelling: true } } } : s;
  }
  if (a.generation !== s.generation) return s;
  switch (a.type) {
    case "planArrived":
      return { ...s, stage: { kind: "review", plan: a.plan } };
    case "previewFailed":
      return { ...s, stage: { kind: "error", error: a.error, plan: null, progress: null } };
    case "progress":
      return s.stage.kind === "running" ? { ...s, stage: { ...s.stage, progress: a.progress } } : s;
    case "done":
    case "failed": {
      const plan = "plan" in s.stage ? s.stage.plan : null;
      if (!plan) return s;
      return a.type === "done"
        ? { ...s, stage: { kind: "done", plan, installation: a.installation, setupCount: a.setupCount, needsYou: a.needsYou, progress: a.progress } }
        : { ...s, stage: { kind: "error", error: a.error, plan, progress: a.progress } };
    }
  }
}
