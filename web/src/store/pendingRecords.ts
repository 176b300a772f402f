// Records of the commands in pending.ts, written from their descriptions until the generated
// records carry them. Only the fields the page reads are listed.
import type { CatalogStatus, ScopeKind, ScopeStatus } from "../bridge/records.generated";

export type InstallKind = "plovan" | "system" | "flatpak" | "snap" | "msstore" | "steam" | "manual";

export type InstallationProblem =
  | { kind: "executableMissing" }
  | { kind: "fuseMissing" }
  | { kind: "notNotarized" }
  | { kind: "versionUnknown" }
  | { kind: "setupNotSupported" }
  | { kind: "staleCatalogVersion"; latest: string }
  | { kind: "endOfSupportSoon"; until: string };

export interface InstallationView {
  id: string;
  kind: InstallKind;
  version: string | null;
  location: string;
  managedByPlovan: boolean;
  verified: unknown | null;
  problems: InstallationProblem[];
}

export type ProgramCategory = "raster" | "vector" | "3d" | "video" | "audio" | "upscale" | "other";

export interface ProgramRelease {
  version: string;
  releasedAt: string | null;
  downloadSize: number | null;
  availableForThisPlatform: boolean;
}

export interface ProgramSetupScope {
  scopeId: string;
  scopeKind: ScopeKind;
  installationIds: string[];
  status: ScopeStatus;
}

export interface ProgramSetup {
  packId: string;
  scopes: ProgramSetupScope[];
}

export interface ProgramView {
  id: string;
  name: string;
  category: ProgramCategory;
  description: string;
  license: { spdx: string };
  supportedOnThisPlatform: boolean;
  latest: ProgramRelease | null;
  installations: InstallationView[];
  preferredInstallationId: string | null;
  updateAvailable: boolean;
  setup: ProgramSetup | null;
}

export interface CatalogLinkView {
  id: string;
  name: string;
  note: string | null;
  description: string;
}

export interface ProgramsView {
  programs: ProgramView[];
  links?: CatalogLinkView[];
  catalog?: CatalogStatus;
}

export interface InstallPreviewReq {
  programId: string;
  version?: string;
}

export type ReleaseChannel = "stable" | "lts" | "preview";

export type InstallNote =
  | { kind: "macosNotarizationCheck" }
  | { kind: "macosNotNotarized" }
  | { kind: "intelMacOldRelease"; version: string }
  | { kind: "linuxFuseMissing" }
  | { kind: "windowsSmartScreenNotExpected" }
  | { kind: "largeDownload" }
  | { kind: "catalogExpired" }
  | { kind: "resumeAvailable" };

export interface InstallPlan {
  planId: string;
  programId: string;
  programName: string;
  version: string;
  channel: ReleaseChannel;
  source: { host: string; url: string; mirrorRedirects: boolean };
  license: { spdx: string; name: string };
  artifact: { size: number; sha256: string; checksumOrigin: "upstream" | "plovanPinned" };
  target: { dir: string; requiredBytes: number; availableBytes: number };
  replaces: { version: string | null } | null;
  existing: { id: string; version: string | null }[];
  notes: InstallNote[];
}

export type InstallPhase = "download" | "verifyChecksum" | "verifySignature" | "extract" | "checkContent" | "register";

export type InstallEvent =
  | { type: "started"; jobId: string; totalBytes: number }
  | { type: "phase"; phase: InstallPhase }
  | { type: "downloadProgress"; downloadedBytes: number; totalBytes: number; bytesPerSecond: number }
  | { type: "resumed"; fromByte: number }
  | { type: "retrying"; attempt: number; maxAttempts: number; delayMs: number; reason: string }
  | { type: "verified"; sha256: string; signatureChecked: boolean }
  | { type: "extractProgress"; entriesDone: number; entriesTotal: number | null; bytesWritten: number }
  | { type: "finished"; installation: InstallationView };

export interface InstallationRemoveReq {
  installationId: string;
  mode: "deleteFiles" | "forget";
}

export interface LaunchReq {
  programId: string;
  installationId?: string;
  files?: string[];
}

export interface LaunchRecord {
  programId: string;
  installationId: string;
  pid: number | null;
  startedAt: string;
}

export interface SetPreferredReq {
  programId: string;
  installationId: string;
}

export interface SetupUndoReq {
  setupId: string;
}

export interface SetupUndoResult {
  restored: number;
  removed: number;
  keptModified: string[];
}

