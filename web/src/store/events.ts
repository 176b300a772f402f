// The application events and what each does to the page's cache and stores.
import type { QueryClient } from "@tanstack/react-query";
import { type AppEventName, type AppEventPayloads, type CommandName, listen } from "../bridge";
import { texts } from "../texts";
import { invalidateIn } from "./queries";
import { closeRequestStore, droppedFilesStore, jobsStore, toastStore, updateStore } from "./stores";

type Handlers = { [E in AppEventName]: (payload: AppEventPayloads[E], cache: QueryClient) => void };

const stale =
  (...commands: Array<CommandName>) =>
  (_payload: unknown, cache: QueryClient) =>
    invalidateIn(cache, ...commands);

function onJobsChanged({ active, finished }: AppEventPayloads["jobs:changed"], cache: QueryClient): void {
  const jobs = jobsStore.getState();
  jobs.setActive(Array.isArray(active) ? active : []);
  if (!finished) return;
  jobs.addFinished(finished);
  invalidateIn(cache, "jobs_recent");
  if (jobsStore.getState().watched.has(finished.info.id) || finished.outcome === "cancelled") return;
  if (finished.outcome === "failed") {
    toastStore.getState().push({ kind: "error", text: texts.jobs.toastFailed(finished.info.subject) });
  } else {
    toastStore.getState().push({ kind: "info", text: texts.jobs.toastDone(finished.info.subject) });
  }
}

// Every event has its row; the type refuses a missing or unknown one. Subscribed in this order.
const HANDLERS: Handlers = {
  "catalog:updated": stale("catalog_status", "programs_list"),
  "programs:changed": stale("programs_list", "setup_packs_list", "setup_status", "setup_history", "setup_preview"),
  "library:changed": stale("library_status", "library_query", "library_get", "projects_list"),
  "projects:changed": stale("projects_list", "library_query"),
  "files:dropped": (p) => droppedFilesStore.getState().push(p.handles ?? []),
  "update:available": (p) => updateStore.getState().set(p),
  "app:closeRequested": (p) => closeRequestStore.getState().set(p.activeJobs ?? []),
  "jobs:changed": onJobsChanged,
};

export const APP_EVENTS = Object.keys(HANDLERS) as AppEventName[];

function subscribe<E extends AppEventName>(event: E, cache: QueryClient): Promise<() => Promise<void>> {
  const handler = HANDLERS[event] as Handlers[E];
  return listen(event, (payload) => handler(payload, cache));
}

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
  for (const event of APP_EVENTS) {
    subscribe(event, cache)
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
