// Records the shell and the services read. Views declare the records of their own commands.

export type JobKind =
  | "install"
  | "setupApply"
  | "setupUndo"
  | "libraryScan"
  | "packExport"
  | "packImport"
  | "printExport"
  | "appUpdate"
  | "bgremoveModel"
  | "bgremoveRun";

export interface JobInfo {
  id: string;
  kind: JobKind;
  subject: string;
  startedAt: string;
  cancellable: boolean;
  progress: number | null;
  phase: string | null;
  needsAttention: boolean;
}

export type JobOutcome = "succeeded" | "failed" | "cancelled";

export type JobResult =
  | { kind: "file"; handle: FileHandleInfo }
  | { kind: "installation"; installationId: string }
  | { kind: "setup"; setupId: string }
  | { kind: "none" };

export interface JobRecord {
  info: JobInfo;
  finishedAt: string;
  outcome: JobOutcome;
  error: unknown | null;
  result: JobResult;
}

export type FileSource = "dialog" | "drop" | "library" | "project" | "export" | "sample";

export interface FileHandleInfo {
  id: string;
  name: string;
  displayPath: string;
  size: number;
  mime: string;
  url: string | null;
  source: FileSource;
}

export interface UpdateInfo {
  available: boolean;
  currentVersion: string;
  version: string | null;
  date: string | null;
  notes: string | null;
  checkedAt: string;
}

export interface JobsChangedPayload {
  active: JobInfo[];
  finished: JobRecord | null;
}

export interface FilesDroppedPayload {
  handles: FileHandleInfo[];
  position: { x: number; y: number };
}

export interface CloseRequestedPayload {
  activeJobs: JobInfo[];
}

export type ExportImageFormat = "png" | "jpeg";

export type ExportDestination =
  | { kind: "dialog" }
  | { kind: "library"; subfolder: string }
  | { kind: "project"; projectId: string; folder: string };

export interface ExportImageMeta {
  fileName: string;
  format: ExportImageFormat;
  destination: ExportDestination;
  dpi?: number | null;
  [extra: string]: unknown;
}
