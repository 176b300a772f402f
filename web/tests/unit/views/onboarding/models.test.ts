import { describe, expect, it } from "vitest";
import { batchReducer, batchSettled, previewsReady, type BatchAction, type BatchItem } from "../../../../src/views/onboarding/batch";
import { assistantReducer, batchOutcome, INITIAL_ASSISTANT, itemOutcome, needsFill, resumeStep, type AssistantAction, type AssistantState } from "../../../../src/views/onboarding/model";
import { channelStepMs } from "../../../../src/views/onboarding/Splash";
import { schedule } from "../../../../src/views/onboarding/schedule";
import type { AppError, InstallPlan, InstallationView } from "../../../../src/store";

const MiB = 1024 * 1024;
const plan = (size: number): InstallPlan => ({ artifact: { size, sha256: "ab", checksumOrigin: "upstream" } }) as unknown as InstallPlan;
const item = (over: Partial<BatchItem> = {}): BatchItem => ({
  programId: "krita",
  name: "Krita",
  plan: null,
  planError: null,
  state: "pending",
  progress: 0,
  phase: null,
  jobId: null,
  startedAt: null,
  downloaded: 0,
  installation: null,
  error: null,
  setup: "off",
  setupCount: 0,
  ...over,
});

describe("the schedule", () => {
  it.each<[string, number, (number | null)[], Partial<BatchItem>[], number, number, number, string]>([
    // name, step, selected sizes, batch, q, needle, remaining, text
    ["400 MiB chosen, nothing loading, step 1", 1, [400 * MiB], [], 18, 0, 31, "Die Zeit schätzen wir, sobald der Download läuft."],
    ["nothing chosen, splash", 0, [], [], 8, 0, 21, "Die Zeit schätzen wir, sobald der Download läuft."],
    ["unknown sizes count as 0", 2, [null, null], [], 8, 1, 20, "Die Zeit schätzen wir, sobald der Download läuft."],
    ["step 3 (2.5 rounds up)", 3, [100 * MiB], [], 11, 3, 21, "Die Zeit schätzen wir, sobald der Download läuft."],
    ["step 5 without plans", 5, [40 * MiB], [], 9, 14, 8, "Die Zeit schätzen wir, sobald der Download läuft."],
    ["step 6", 6, [40 * MiB], [], 9, 17, 5, "Die Zeit schätzen wir, sobald der Download läuft."],
    // 10 s after the start, 50 MiB of 200 MiB: rate 5 MiB/s, (150 MiB / 5 MiB/s) / 60 = 0.5 → 1 + 2 = 3.
    ["step 4 while loading", 4, [200 * MiB], [{ plan: plan(200 * MiB), downloaded: 50 * MiB, startedAt: 0 }], 3, 5.75, 10, "noch etwa 10 Min."],
    // A download shorter than 4 s gives no rate yet.
    ["step 4, too early for a rate", 4, [200 * MiB], [{ plan: plan(200 * MiB), downloaded: 10 * MiB, startedAt: 8000 }], 13, 5.65, 20, "noch etwa 20 Min."],
    // G = 0: no ratio, no NaN, and the estimate waits for the download.
    ["step 4 with G = 0", 4, [0], [{ plan: plan(0), downloaded: 0, startedAt: 0 }], 8, 5, 16, "Die Zeit schätzen wir, sobald der Download läuft."],
  ])("%s", (_name, step, sizes, batch, q, needle, remaining, text) => {
    const s = schedule({ step, selectedSizes: sizes, batch: batch.map((b) => item(b)), nowMs: 10_000 });
    expect(s.q).toBe(q);
    expect(s.needle).toBeCloseTo(needle, 5);
    expect(s.remaining).toBe(remaining);
    expect(s.remainingText).toBe(text);
    expect(Number.isNaN(s.rate) || Number.isNaN(s.needle)).toBe(false);
  });

  it("lays out the segments with their states", () => {
    const s = schedule({ step: 4, selectedSizes: [400 * MiB], batch: [], nowMs: 0 });
    expect(s.segments.map((g) => [g.step, g.from, g.to, g.track, g.state])).toEqual([
      [1, 0, 1, 1, "done"],
      [2, 1, 3, 1, "done"],
      [3, 3, 5, 1, "done"],
      [4, 5, 23, 2, "current"],
      [5, 23, 26, 1, "todo"],
      [6, 26, 31, 1, "todo"],
    ]);
  });
});

const installation = { id: "i1", version: "5.2.0" } as InstallationView;
const failure = (kind: string): AppError => ({ kind, message: "x", correlationId: "c" }) as unknown as AppError;

function run(actions: BatchAction[], start: BatchItem[] = [item({ plan: plan(100), setup: "pending" })]): BatchItem {
  const [first] = actions.reduce(batchReducer, start);
  if (!first) throw new Error("no item");
  return first;
}

describe("the batch", () => {
  it("is filled once per visit, with the setup state from applySetup", () => {
    const fill = (applySetup: boolean): BatchAction => ({ type: "fill", programs: [{ id: "krita", name: "Krita" }, { id: "inkscape", name: "Inkscape" }], applySetup });
    const filled = batchReducer([], fill(true));
    expect(filled.map((i) => [i.programId, i.state, i.setup])).toEqual([["krita", "pending", "pending"], ["inkscape", "pending", "pending"]]);
    expect(batchReducer([], fill(false)).map((i) => i.setup)).toEqual(["off", "off"]);
    expect(batchReducer(filled, fill(false))).toBe(filled);
  });

  it.each<[string, BatchAction[], Partial<BatchItem>]>([
    ["a plan arrives", [{ type: "plan", programId: "krita", plan: plan(5) }], { plan: plan(5) }],
    ["start", [{ type: "start", programId: "krita", at: 42 }], { state: "running", startedAt: 42 }],
    ["started keeps the job", [{ type: "start", programId: "krita", at: 1 }, { type: "event", programId: "krita", event: { type: "started", jobId: "j1", totalBytes: 100 } }], { jobId: "j1" }],
    ["a phase", [{ type: "start", programId: "krita", at: 1 }, { type: "event", programId: "krita", event: { type: "phase", phase: "extract" } }], { phase: "extract" }],
    [
      "download progress fills to 0.8",
      [{ type: "start", programId: "krita", at: 1 }, { type: "event", programId: "krita", event: { type: "downloadProgress", downloadedBytes: 50, totalBytes: 100, bytesPerSecond: 1 } }],
      { progress: 0.4, downloaded: 50 },
    ],
    [
      "a total of 0 keeps progress 0",
      [{ type: "start", programId: "krita", at: 1 }, { type: "event", programId: "krita", event: { type: "downloadProgress", downloadedBytes: 50, totalBytes: 0, bytesPerSecond: 1 } }],
      { progress: 0, downloaded: 50 },
    ],
    [
      "extract progress fills the rest",
      [{ type: "start", programId: "krita", at: 1 }, { type: "event", programId: "krita", event: { type: "extractProgress", entriesDone: 5, entriesTotal: 10, bytesWritten: 1 } }],
      { progress: 0.9 },
    ],
    [
      "an unknown entry total stays at 0.8",
      [{ type: "start", programId: "krita", at: 1 }, { type: "event", programId: "krita", event: { type: "extractProgress", entriesDone: 5, entriesTotal: 0, bytesWritten: 1 } }],
      { progress: 0.8 },
    ],
    ["installed", [{ type: "start", programId: "krita", at: 1 }, { type: "installed", programId: "krita", installation }], { state: "done", progress: 1, installation }],
    ["a failure", [{ type: "start", programId: "krita", at: 1 }, { type: "installFailed", programId: "krita", error: failure("network") }], { state: "failed" }],
    ["a cancellation", [{ type: "start", programId: "krita", at: 1 }, { type: "installFailed", programId: "krita", error: failure("cancelled") }], { state: "cancelled" }],
    ["setup running", [{ type: "setupStarted", programId: "krita" }], { setup: "running" }],
    ["setup applied", [{ type: "setupEnded", programId: "krita", count: 3, needsYou: false }], { setup: "done", setupCount: 3 }],
    ["setup needs the user", [{ type: "setupEnded", programId: "krita", count: 0, needsYou: true }], { setup: "needsYou" }],
    ["events before the start change nothing", [{ type: "event", programId: "krita", event: { type: "phase", phase: "extract" } }], { phase: null, state: "pending" }],
    ["another item's action changes nothing", [{ type: "start", programId: "blender", at: 1 }], { state: "pending" }],
  ])("%s", (_name, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });

  it("does not start an item without a plan", () => {
    expect(run([{ type: "start", programId: "krita", at: 1 }], [item()])).toMatchObject({ state: "pending", startedAt: null });
  });

  it.each<[string, Partial<BatchItem>[], boolean]>([
    ["empty", [], false],
    ["all done, failed or cancelled", [{ state: "done" }, { state: "failed" }, { state: "cancelled" }], true],
    ["a failed preview counts", [{ state: "done" }, { plan: null, planError: failure("network") }], true],
    ["a running item does not", [{ state: "done" }, { state: "running", plan: plan(1) }], false],
    ["a pending item with a plan does not", [{ state: "pending", plan: plan(1) }], false],
  ])("settled: %s", (_name, items, settled) => {
    expect(batchSettled(items.map((i) => item(i)))).toBe(settled);
  });

  it.each<[string, Partial<BatchItem>[], boolean]>([
    ["a preview still pending", [{ plan: plan(1) }, {}], false],
    ["every preview failed", [{ planError: failure("network") }, { planError: failure("network") }], false],
    ["one plan and one failure", [{ plan: plan(1) }, { planError: failure("network") }], true],
    ["nothing", [], false],
  ])("previews ready: %s", (_name, items, ready) => {
    expect(previewsReady(items.map((i) => item(i)))).toBe(ready);
  });
});

describe("starting and resuming", () => {
  it.each<[string | undefined, number | undefined, number]>([
    ["notStarted", 0, 0],
    ["inProgress", 0, 0],
    ["inProgress", 2, 2],
    ["inProgress", 5, 3],
    ["done", 6, 0],
  ])("%s at %s starts at %s", (status, step, first) => {
    expect(resumeStep(status, step)).toBe(first);
  });

  it.each<[string, number]>([
    ["800ms", 800],
    ["0.8s", 800],
    ["0s", 0],
    ["", 800],
    ["schnell", 800],
  ])("the channel step of %j is %s ms", (value, ms) => {
    expect(channelStepMs(value)).toBe(ms);
  });
});

describe("the schedule once the batch has settled", () => {
  it("ends the download track even when items failed, and keeps its estimate", () => {
    const batch = [item({ plan: plan(200 * MiB), downloaded: 0, startedAt: 0 }), item({ plan: plan(100 * MiB), downloaded: 0, startedAt: 0 })];
    const at = (nowMs: number) => schedule({ step: 4, selectedSizes: [300 * MiB], batch, nowMs, settled: true });
    // Nothing was loaded: no rate, the estimate from the chosen sizes; the needle at the track's end.
    expect(at(60_000)).toMatchObject({ q: 16, needle: 21, remaining: 8, remainingText: "noch etwa 8 Min." });
    expect(at(60_000)).toEqual(at(60_000));
  });
});

const two = [{ id: "krita", name: "Krita" }, { id: "inkscape", name: "Inkscape" }];
const loaded: AssistantAction = { type: "loaded", saved: { status: "inProgress", step: 5, selectedPrograms: ["krita", "inkscape"], applySetup: true } };
const planned = (generation: number, programId: string): AssistantAction => ({ type: "batch", generation, at: 0, action: { type: "plan", programId, plan: { ...plan(10), planId: programId } as InstallPlan } });

function play(actions: AssistantAction[], from: AssistantState = INITIAL_ASSISTANT): AssistantState {
  return actions.reduce(assistantReducer, from);
}

describe("the assistant's session", () => {
  it("takes the saved progress once, resuming at step 3 at the latest", () => {
    const s = play([loaded, { type: "goTo", step: 4 }, { ...loaded, saved: { ...loaded.saved, step: 1, selectedPrograms: [] } }]);
    expect([s.step, s.selected, s.applySetup]).toEqual([4, ["krita", "inkscape"], true]);
    expect(play([loaded]).step).toBe(3);
  });

  it.each<[string, AssistantAction[], Partial<Record<"generation" | "plans" | "settledAt" | "started", unknown>>]>([
    ["answers for the batch are kept", [{ type: "fill", generation: 1, programs: two }, planned(1, "krita")], { generation: 1, plans: ["krita", null] }],
    // Back to step 1, Inkscape dropped, review again: Krita's first preview answers late.
    [
      "a late answer for the old batch is dropped",
      [{ type: "fill", generation: 1, programs: two }, { type: "fill", generation: 2, programs: [two[0]!] }, planned(1, "krita")],
      { generation: 2, plans: [null] },
    ],
    ["the same choice keeps the batch and its answers", [{ type: "fill", generation: 1, programs: two }, planned(1, "krita"), { type: "fill", generation: 2, programs: two }], { generation: 1, plans: ["krita", null] }],
    [
      "a started batch is never built again",
      [{ type: "fill", generation: 1, programs: two }, planned(1, "krita"), { type: "startAll", at: 5 }, { type: "fill", generation: 2, programs: [two[1]!] }],
      { generation: 1, started: true },
    ],
    [
      "the clock stops when the last item settles, failures included",
      [
        { type: "fill", generation: 1, programs: two },
        planned(1, "krita"),
        planned(1, "inkscape"),
        { type: "startAll", at: 5 },
        { type: "batch", generation: 1, at: 7, action: { type: "installFailed", programId: "krita", error: failure("network") } },
        { type: "batch", generation: 1, at: 9, action: { type: "installFailed", programId: "inkscape", error: failure("network") } },
        { type: "batch", generation: 1, at: 11, action: { type: "setupEnded", programId: "krita", count: 0, needsYou: true } },
      ],
      { settledAt: 9 },
    ],
  ])("%s", (_name, actions, expected) => {
    const s = play([loaded, ...actions]);
    const seen = { generation: s.generation, plans: s.batch.map((i) => (i.plan ? i.plan.planId : null)), settledAt: s.settledAt, started: s.started };
    expect(seen).toMatchObject(expected);
  });

  it("needs a batch only for a changed choice before the start", () => {
    const filled = play([loaded, { type: "fill", generation: 1, programs: two }]);
    expect([needsFill(INITIAL_ASSISTANT, []), needsFill(INITIAL_ASSISTANT, ["krita"]), needsFill(filled, ["krita", "inkscape"]), needsFill(filled, ["inkscape", "krita"])]).toEqual([false, true, false, true]);
  });
});

describe("what a settled batch says", () => {
  it.each<[string, Partial<BatchItem>[], ReturnType<typeof batchOutcome>]>([
    ["still running", [{ state: "done" }, { state: "running", plan: plan(1) }], null],
    ["everything installed", [{ state: "done" }, { state: "done" }], { kind: "allLoaded" }],
    ["both failed", [{ state: "failed" }, { state: "failed" }], { kind: "partly", loaded: 0, total: 2 }],
    ["one without a preview", [{ state: "done" }, { planError: failure("network") }], { kind: "partly", loaded: 1, total: 2 }],
  ])("%s", (_name, items, outcome) => {
    expect(batchOutcome(items.map((i) => item(i)))).toEqual(outcome);
  });

  it.each<[Partial<BatchItem>, ReturnType<typeof itemOutcome>]>([
    [{ state: "done" }, "installed"],
    [{ state: "failed" }, "failed"],
    [{ state: "cancelled" }, "cancelled"],
    [{ planError: failure("network") }, "unavailable"],
    [{ state: "running", plan: plan(1) }, "waiting"],
  ])("item %j ends as %s", (over, outcome) => {
    expect(itemOutcome(item(over))).toBe(outcome);
  });
});
