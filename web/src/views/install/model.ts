// The install dialog's rules that need no screen: titles, phases, drives, digests and retries.
import type { AppError } from "../../bridge/records.generated";
import type { InstallPhase, InstallPlan } from "../../bridge/records.generated";
import { groupHex, texts } from "../../texts";

// The drive a path lies on as the dialog names it.
export function driveOf(path: string): string {
  const letter = /^([A-Za-z]):/.exec(path);
  if (letter) return `${letter[1]}:`;
  if (path.startsWith("/")) return "/";
  return texts.install.someDrive;
}

export interface BlockCompare {
  expected: string[];
  actual: string[];
  // Per group of the expected digest: whether it differs from the other digest's group there.
  differs: boolean[];
  // Per group of the computed digest, likewise.
  actualDiffers: boolean[];
  k: number;
  n: number;
}

export function compareBlocks(expected: string, actual: string): BlockCompare {
  const e = groupHex(expected.toLowerCase());
  const a = groupHex(actual.toLowerCase());
  const differs = e.map((g, i) => g !== a[i]);
  const actualDiffers = a.map((g, i) => g !== e[i]);
  return { expected: e, actual: a, differs, actualDiffers, k: differs.filter(Boolean).length, n: e.length };
}

export type StageKind = "loading" | "review" | "running" | "done" | "error";

export function dialogTitle(stage: StageKind, name: string, plan: InstallPlan | null): string {
  if (stage === "done" && plan) return texts.install.titleDone(plan.programName, plan.version);
  if (plan && plan.replaces !== null) return texts.install.titleUpdate(name);
  return texts.install.titleInstall(name);
}

export type InstallPhaseOrSetup = InstallPhase | "setup";

// 0 load, 1 check, 2 install, 3 set up.
export function phaseIndex(phase: InstallPhaseOrSetup | string | null): number {
  switch (phase) {
    case "verifyChecksum":
    case "verifySignature":
      return 1;
    case "extract":
    case "checkContent":
    case "register":
      return 2;
    case "setup":
      return 3;
    default:
      return 0;
  }
}

export type ErrorView = "checksumMismatch" | "network" | "diskFull" | "programRunning" | "busy" | "cancelled" | "expired" | "other";

export function errorView(error: AppError): ErrorView {
  switch (error.kind) {
    case "checksumMismatch":
    case "network":
    case "diskFull":
    case "cancelled":
      return error.kind;
    case "busy":
      return error.reason === "programRunning" ? "programRunning" : "busy";
    case "planExpired":
    case "consentMismatch":
      return "expired";
    default:
      return "other";
  }
}

export function retryLabel(view: ErrorView): string {
  const r = texts.install.retry;
  switch (view) {
    case "network":
      return r.network;
    case "checksumMismatch":
      return r.checksumMismatch;
    case "diskFull":
      return r.diskFull;
    case "programRunning":
    case "busy":
      return r.busy;
    case "cancelled":
      return r.cancelled;
    case "expired":
      return r.expired;
    case "other":
      return r.other;
  }
}

// Ctrl+Enter in the error stage reloads only where the retry is a reload of the same plan.
export function modEnterReloads(view: ErrorView): boolean {
  return view !== "diskFull" && view !== "other";
}

// Lit digest groups while the check runs: one more every tick, all but the last two at most.
export const DIGEST_TICK_MS = 55;

export function litGroups(ticks: number, groups: number, complete: boolean): number {
  if (complete) return groups;
  return Math.min(Math.max(0, groups - 2), ticks);
}
