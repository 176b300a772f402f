// The application events and what each does to the page's cache and stores.
import type { QueryClient } from "@tanstack/react-query";
import { texts } from "../texts";
import { bridgeListen } from "./bridge";
import { invalidateQueries } from "./queries";
import { closeRequestStore, droppedFilesStore, jobsStore, toastStore, updateStore } from "./stores";
import type { CloseRequestedPayload, FilesDroppedPayload, JobInfo, JobsChangedPayload, UpdateInfo } from "./types";

type Handler = (payload: unknown, cache: QueryClient) => void;

const stale =
  (...commands: string[]): Handler =>
  (_payload, cache) =>
    invalidateQueries(cache, ...commands);

function onJobsChanged(payload: unknown, cache: QueryClient): void {
  const { active, finished } = payload as JobsChangedPayload;
  const jobs = jobsStore.getState();
  jobs.setActive(Array.isArray(active) ? active : []);
  if (!finished) return;
  jobs.addFinished(finished);
  invalidateQueries(cache, "jobs_recent");
  if (jobsStore.getState().watched.has(finished.info.id) || finished.outcome === "cancelled") return;
  if (finished.outcome === "failed") {
    toastStore.getState().push({ kind: "error", text: texts.jobs.toastFailed(finished.info.subject) });
  } else {
    toastStore.getState().push({ kind: "info", text: texts.jobs.toastDone(finished.info.subject) });
  }
}

export const APP_EVENTS: ReadonlyArray<[string, Handler]> = [
  ["catalog:updated", stale("catalog_status", "programs_list")],
  ["programs:changed", stale("programs_list", "setup_packs_list", "setup_status", "setup_history", "setup_preview")],
  ["library:changed", stale("library_status", "library_query", "library_get", "projects_list")],
  ["projects:changed", stale("projects_list", "library_query")],
  ["files:dropped", (p) => droppedFilesStore.getState().push((p as FilesDroppedPayload).handles ?? [])],
  ["update:available", (p) => updateStore.getState().set(p as UpdateInfo)],
  ["app:closeRequested", (p) => closeRequestStore.getState().set((p as CloseRequestedPayload).activeJobs ?? [])],
  ["jobs:changed", onJobsChanged],
];

export function subscribeAppEvents(cache: QueryClient): () => void {
  let removed = false;
  const removers: Array<() => Promise<void>> = [];
  const removeQuietly = (remove: () => Promise<void>) => {
    try {
      remove().catch(() => {});
    } catch {
      // A failed removal changes nothing for the page.
    }
  };
  for (const [event, handler] of APP_EVENTS) {
    bridgeListen(event, (payload) => handler(payload, cache))
      .then((remove) => {
        // The page may unmount before a subscription has been confirmed.
        if (removed) removeQuietly(remove);
        else removers.push(remove);
      })
      .catch(() => {});
  }
  return () => {
    removed = true;
    for (const remove of removers.splice(0)) removeQuietly(remove);
  };
}

export function watchJob(jobId: string, ms = 5000): void {
  jobsStore.getState().watch(jobId);
  setTimeout(() => jobsStore.getState().unwatch(jobId), ms);
}

export type JobsLamp = "idle" | "running" | "attention" | "failed";

export function jobsLamp(active: readonly JobInfo[], unseenFailures: number): JobsLamp {
  if (active.some((j) => j.needsAttention)) return "attention";
  if (unseenFailures > 0) return "failed";
  if (active.length > 0) return "running";
  return "idle";
}
