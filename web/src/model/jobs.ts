// What the shell shows of jobs: the lamp word, row titles and the recent list.
import type { JobInfo, JobRecord } from "../bridge/records.generated";
import { texts } from "../texts";

export type JobsLamp = "idle" | "running" | "attention" | "failed";

export function jobsLamp(active: readonly JobInfo[], unseenFailures: number): JobsLamp {
  if (active.some((j) => j.needsAttention)) return "attention";
  if (unseenFailures > 0) return "failed";
  if (active.length > 0) return "running";
  return "idle";
}

export function jobTitle(job: JobInfo): string {
  return texts.jobs.title(texts.jobs.kind[job.kind] ?? job.kind, job.subject);
}

export const RECENT_SHOWN = 8;

export function recentRecords(fromStore: readonly JobRecord[], fromCore: readonly JobRecord[] | undefined): JobRecord[] {
  const seen = new Set(fromStore.map((r) => r.info.id));
  const merged = [...fromStore, ...(fromCore ?? []).filter((r) => !seen.has(r.info.id))];
  return merged.sort((a, b) => (a.finishedAt < b.finishedAt ? 1 : a.finishedAt > b.finishedAt ? -1 : 0)).slice(0, RECENT_SHOWN);
}
