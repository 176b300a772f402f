import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  closeRequestStore,
  droppedFilesStore,
  jobsStore,
  resetStores,
  toastStore,
  type JobInfo,
  watchJob,
} from "../../../src/store";
import { jobsLamp } from "../../../src/model";
import { job, record } from "./fixtures";

beforeEach(() => {
  vi.useFakeTimers();
  resetStores();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("toastStore", () => {
  it("keeps the last three toasts with rising ids", () => {
    const push = toastStore.getState().push;
    const ids = ["a", "b", "c", "d"].map((text) => push({ kind: "error", text }));
    expect(ids).toEqual([1, 2, 3, 4]);
    expect(toastStore.getState().toasts.map((t) => t.text)).toEqual(["b", "c", "d"]);
  });

  it("dismisses info toasts after six seconds and keeps error toasts", () => {
    const { push } = toastStore.getState();
    push({ kind: "info", text: "fertig" });
    push({ kind: "error", text: "gescheitert" });
    vi.advanceTimersByTime(5999);
    expect(toastStore.getState().toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(toastStore.getState().toasts.map((t) => t.text)).toEqual(["gescheitert"]);
    vi.advanceTimersByTime(60_000);
    expect(toastStore.getState().toasts).toHaveLength(1);
  });

  it("cancels the timer of a dismissed toast", () => {
    const id = toastStore.getState().push({ kind: "info", text: "x" });
    toastStore.getState().dismiss(id);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("jobsStore", () => {
  it("keeps one record per job, newest first, at most 50, and counts failures", () => {
    const { addFinished } = jobsStore.getState();
    addFinished(record("a", "failed"));
    addFinished(record("b", "succeeded"));
    addFinished(record("a", "succeeded"));
    expect(jobsStore.getState().finished.map((r) => [r.info.id, r.outcome])).toEqual([
      ["a", "succeeded"],
      ["b", "succeeded"],
    ]);
    expect(jobsStore.getState().unseenFailures).toBe(1);
    for (let i = 0; i < 60; i++) addFinished(record(`n${i}`, "cancelled"));
    expect(jobsStore.getState().finished).toHaveLength(50);
    expect(jobsStore.getState().finished[0]?.info.id).toBe("n59");
    jobsStore.getState().markSeen();
    expect(jobsStore.getState().unseenFailures).toBe(0);
  });

  it("watches a job for the given time", () => {
    watchJob("j1", 5000);
    expect(jobsStore.getState().watched.has("j1")).toBe(true);
    vi.advanceTimersByTime(5000);
    expect(jobsStore.getState().watched.has("j1")).toBe(false);
  });
});

describe("small stores", () => {
  it("counts drops so each is taken once", () => {
    const handle = { id: "h", name: "a.png", displayPath: "~/a.png", size: 1, mime: "image/png", url: null, source: "drop" as const };
    droppedFilesStore.getState().push([handle]);
    droppedFilesStore.getState().push([]);
    expect(droppedFilesStore.getState()).toMatchObject({ serial: 2, handles: [] });
  });

  it("holds and clears a close request", () => {
    closeRequestStore.getState().set([job("a")]);
    expect(closeRequestStore.getState().pending).toHaveLength(1);
    closeRequestStore.getState().set(null);
    expect(closeRequestStore.getState().pending).toBeNull();
  });
});

describe("jobsLamp", () => {
  it.each<[string, JobInfo[], number, string]>([
    ["nothing", [], 0, "idle"],
    ["a running job", [job("a")], 0, "running"],
    ["an unseen failure and nothing running", [], 1, "failed"],
    ["a failure while a job runs", [job("a")], 2, "failed"],
    ["a job that needs the user", [job("a"), job("b", { needsAttention: true })], 3, "attention"],
  ])("%s", (_name, active, unseen, lamp) => {
    expect(jobsLamp(active, unseen)).toBe(lamp);
  });
});
