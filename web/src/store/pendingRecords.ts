// Records of the commands in pending.ts, written from their descriptions until the generated
// records carry them. Only the fields the page reads are listed.
import type { InstallationView } from "../bridge/records.generated";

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
