// One program of the list and the running jobs become the state, texts and action of its row.
// Pure: the board, the detail page and the Start view compute the same rows from the same inputs.
import type { JobInfo } from "../bridge/records.generated";
import type { StatusKind } from "./status";
import type { InstallationView, ProgramView } from "../bridge/records.generated";
import { formatBytes, formatMegabytes, texts } from "../texts";

export type RowStatus =
  | "removing"
  | "downloading"
  | "verifying"
  | "installing"
  | "notInstalled"
  | "error"
  | "found"
  | "updateAvailable"
  | "setUp"
  | "installed";

export type RowAction = "install" | "update" | "launch" | "cancel";

export interface RowState {
  status: RowStatus;
  kind: StatusKind;
  versionLabel: string;
  progress: number | null;
  action: RowAction;
  installation: InstallationView | null;
  installedVersion: string | null;
  job: JobInfo | null;
  availableVersion: string | null;
}

export interface ProgramRow {
  program: ProgramView;
  state: RowState;
}

const DASH = "—";

// The download fills the first 60 % of an install job's progress.
export const DOWNLOAD_SHARE = 0.6;

export function installJobOf(program: ProgramView, jobs: readonly JobInfo[]): JobInfo | null {
  return jobs.find((j) => j.kind === "install" && j.subject === program.name) ?? null;
}

export function rowInstallation(program: ProgramView): InstallationView | null {
  const list = program.installations ?? [];
  return list.find((i) => i.id === program.preferredInstallationId) ?? list[0] ?? null;
}

function jobStatus(phase: string | null): RowStatus {
  switch (phase) {
    case "verifyChecksum":
    case "verifySignature":
      return "verifying";
    case "extract":
    case "checkContent":
    case "register":
      return "installing";
    default:
      return "downloading";
  }
}

export function rowState(program: ProgramView, jobs: readonly JobInfo[], removing: ReadonlySet<string>): RowState {
  const job = installJobOf(program, jobs);
  const installation = rowInstallation(program);
  const installedVersion = installation?.version ?? null;
  const v = installedVersion ?? DASH;
  const base = { installation, installedVersion, job: null, availableVersion: null, progress: null };

  if (removing.has(program.id)) return { ...base, status: "removing", kind: "plain", versionLabel: v, action: "launch" };
  if (job)
    return { ...base, job, status: jobStatus(job.phase), kind: "plain", versionLabel: "", progress: job.progress, action: "cancel" };
  if (!installation) {
    const latest = program.latest;
    return {
      ...base,
      status: "notInstalled",
      kind: "open",
      versionLabel: DASH,
      action: "install",
      availableVersion: latest && latest.availableForThisPlatform ? latest.version : null,
    };
  }
  if ((installation.problems ?? []).some((p) => p.kind === "executableMissing"))
    return { ...base, status: "error", kind: "error", versionLabel: v, action: "launch" };
  if (installation.kind !== "plovan") return { ...base, status: "found", kind: "info", versionLabel: v, action: "launch" };
  if (program.updateAvailable && program.latest)
    return {
      ...base,
      status: "updateAvailable",
      kind: "warn",
      versionLabel: texts.programs.versionChange(v, program.latest.version),
      action: "update",
    };
  const setUp = (program.setup?.scopes ?? []).some((s) => s.status === "applied" && s.installationIds.includes(installation.id));
  return { ...base, status: setUp ? "setUp" : "installed", kind: setUp ? "ok" : "info", versionLabel: v, action: "launch" };
}

export function programRows(
  programs: readonly ProgramView[],
  jobs: readonly JobInfo[],
  removing: ReadonlySet<string>,
): ProgramRow[] {
  return programs.map((program) => ({ program, state: rowState(program, jobs, removing) }));
}

export function statusWord(status: RowStatus): string {
  return texts.programs.status[status];
}

export function versionText(state: RowState): string {
  if (state.progress !== null) return "";
  if (state.status === "notInstalled" && state.availableVersion) return texts.programs.available(state.availableVersion);
  return state.versionLabel;
}

export interface Badge {
  running: boolean;
  kind: StatusKind;
  text: string;
}

const RUNNING: ReadonlySet<RowStatus> = new Set(["downloading", "verifying", "installing", "removing"]);

export function badge(state: RowState): Badge {
  if (!RUNNING.has(state.status)) return { running: false, kind: state.kind, text: statusWord(state.status) };
  if (state.status === "downloading" && state.progress !== null)
    return { running: true, kind: state.kind, text: texts.programs.loadingPercent(Math.round((state.progress / DOWNLOAD_SHARE) * 100)) };
  return { running: true, kind: state.kind, text: statusWord(state.status) };
}

export interface ProgressLine {
  text: string;
  value: number;
  // What the bar reads out: the status word and the percentage.
  valueText: string;
}

export function progressLine(program: ProgramView, state: RowState): ProgressLine | null {
  if (state.progress === null || !state.job) return null;
  const size = program.latest?.downloadSize ?? 0;
  const p = Math.round(state.progress * 100);
  const text =
    state.status === "downloading" && size > 0
      ? texts.programs.bytesOf(formatMegabytes(size * Math.min(1, state.progress / DOWNLOAD_SHARE)), formatBytes(size))
      : texts.programs.percent(p);
  return { text, value: state.progress, valueText: texts.programs.progressRead(statusWord(state.status), p) };
}

export function roleLabel(program: Pick<ProgramView, "id" | "category">): string {
  return texts.programs.roleById[program.id] ?? texts.programs.roleByCategory[program.category] ?? texts.programs.roleByCategory.other;
}

export function actionLabel(action: RowAction): string {
  return texts.programs.action[action];
}
