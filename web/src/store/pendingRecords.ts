// Records of the commands in pending.ts, written from their descriptions until the generated
// records carry them. Only the fields the page reads are listed.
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
