import type { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  APP_EVENTS,
  closeRequestStore,
  createQueryClient,
  droppedFilesStore,
  jobsStore,
  resetStores,
  subscribeAppEvents,
  toastStore,
  updateStore,
  watchJob,
} from "../../../src/store";
import { type FakeBridge, installFakeBridge } from "../fakeBridge";
import { job, record } from "./fixtures";

let client: QueryClient;
let fake: FakeBridge;
let unsubscribe: () => void;

beforeEach(async () => {
  vi.useFakeTimers();
  resetStores();
  client = createQueryClient();
  fake = installFakeBridge({});
  unsubscribe = subscribeAppEvents(client);
  await vi.advanceTimersByTimeAsync(0);
});

afterEach(() => {
  unsubscribe();
  client.clear();
  vi.useRealTimers();
});

const EVENT_NAMES = [
  "catalog:updated",
  "programs:changed",
  "library:changed",
  "projects:changed",
  "files:dropped",
  "update:available",
  "app:closeRequested",
  "jobs:changed",
];

describe("subscribeAppEvents", () => {
  it("listens to the eight events and removes every subscription", () => {
    expect(APP_EVENTS).toEqual(EVENT_NAMES);
    for (const name of EVENT_NAMES) expect(fake.listenerCount(name)).toBe(1);
    unsubscribe();
    for (const name of EVENT_NAMES) expect(fake.listenerCount(name)).toBe(0);
  });

  it.each([
    ["catalog:updated", ["catalog_status", "programs_list"]],
    ["programs:changed", ["programs_list", "setup_packs_list", "setup_status", "setup_history", "setup_preview"]],
    ["library:changed", ["library_status", "library_query", "library_get", "projects_list"]],
    ["projects:changed", ["projects_list", "library_query"]],
  ])("%s marks %j stale", (event, commands) => {
    const all = [
      "catalog_status",
      "programs_list",
      "setup_packs_list",
      "setup_status",
      "setup_history",
      "setup_preview",
      "library_status",
      "library_query",
      "library_get",
      "projects_list",
      "settings_get",
    ];
    for (const cmd of all) client.setQueryData([cmd, { req: {} }], 1);
    fake.emit(event, { reason: "scan" });
    const stale = all.filter((cmd) => client.getQueryState([cmd, { req: {} }])?.isInvalidated);
    expect(stale.sort()).toEqual([...commands].sort());
  });

  it("hands drops, updates and close requests to their stores", () => {
    const handle = { id: "h", name: "a.png", displayPath: "~/a.png", size: 1, mime: "image/png", url: null, source: "drop" };
    fake.emit("files:dropped", { handles: [handle], position: { x: 1, y: 2 } });
    expect(droppedFilesStore.getState()).toMatchObject({ serial: 1, handles: [handle] });
    const update = { available: true, currentVersion: "0.1.0", version: "0.2.0", date: null, notes: null, checkedAt: "x" };
    fake.emit("update:available", update);
    expect(updateStore.getState().available).toEqual(update);
    fake.emit("app:closeRequested", { activeJobs: [job("a")] });
    expect(closeRequestStore.getState().pending).toEqual([job("a")]);
  });
});

describe("jobs:changed", () => {
  const texts = () => toastStore.getState().toasts.map((t) => [t.kind, t.text]);

  it("replaces the running jobs, records the finished one and marks jobs_recent stale", () => {
    client.setQueryData(["jobs_recent"], []);
    fake.emit("jobs:changed", { active: [job("a"), job("b")], finished: null });
    expect(jobsStore.getState().active.map((j) => j.id)).toEqual(["a", "b"]);
    expect(client.getQueryState(["jobs_recent"])?.isInvalidated).toBe(false);
    fake.emit("jobs:changed", { active: [job("b")], finished: record("a", "succeeded") });
    expect(jobsStore.getState().active.map((j) => j.id)).toEqual(["b"]);
    expect(jobsStore.getState().finished.map((r) => r.info.id)).toEqual(["a"]);
    expect(client.getQueryState(["jobs_recent"])?.isInvalidated).toBe(true);
  });

  it.each([
    ["succeeded", [["info", "/bib/a: fertig."]]],
    ["failed", [["error", "/bib/a: gescheitert. Details unter Aufträge."]]],
    ["cancelled", []],
  ])("a %s job toasts %j", (outcome, expected) => {
    fake.emit("jobs:changed", { active: [], finished: record("a", outcome as "succeeded") });
    expect(texts()).toEqual(expected);
  });

  it("shows no toast for a watched job, and toasts again once the watch has ended", () => {
    watchJob("a", 5000);
    fake.emit("jobs:changed", { active: [], finished: record("a", "failed") });
    expect(texts()).toEqual([]);
    expect(jobsStore.getState().unseenFailures).toBe(1);
    vi.advanceTimersByTime(5000);
    fake.emit("jobs:changed", { active: [], finished: record("b", "succeeded") });
    expect(texts()).toEqual([["info", "/bib/b: fertig."]]);
  });
});
