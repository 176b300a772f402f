import type { JobInfo, JobRecord } from "../../../src/store";

export function job(id: string, extra: Partial<JobInfo> = {}): JobInfo {
  return {
    id,
    kind: "libraryScan",
    subject: `/bib/${id}`,
    startedAt: "2026-03-05T10:00:00Z",
    cancellable: true,
    progress: null,
    phase: null,
    needsAttention: false,
    ...extra,
  };
}

export function record(id: string, outcome: JobRecord["outcome"], finishedAt = "2026-03-05T10:01:00Z"): JobRecord {
  return { info: job(id), finishedAt, outcome, error: null, result: { kind: "none" } };
}

