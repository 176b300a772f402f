import { describe, expect, it } from "vitest";
import type { AppError } from "../../../../src/store";
import { INITIAL_INSTALL, installReducer, startProgress, type InstallAction, type InstallSession } from "../../../../src/views/install/installSession";
import { plan, target } from "../programs/fixtures";

const first = plan({ target: target({ dir: "/erst" }) });
const second = plan({ target: target({ dir: "/neu" }) });
const progress = startProgress(first, true);
const moved = { ...progress, jobId: "j1", download: { done: 10, total: 100, rate: 1 } };
const network = { kind: "network", message: "weg" } as AppError;
const run = (actions: InstallAction[], from: InstallSession = INITIAL_INSTALL) => actions.reduce(installReducer, from);

describe("the install dialog's session", () => {
  it.each<[string, InstallAction[], InstallSession["stage"]]>([
    ["a preview's plan is shown for review", [{ type: "reload", generation: 1 }, { type: "planArrived", generation: 1, plan: first }], { kind: "review", plan: first }],
    [
      "the answer of a replaced preview is dropped, whichever comes first",
      [{ type: "reload", generation: 1 }, { type: "reload", generation: 2 }, { type: "planArrived", generation: 2, plan: second }, { type: "planArrived", generation: 1, plan: first }],
      { kind: "review", plan: second },
    ],
    [
      "a failed preview of a replaced request is dropped too",
      [{ type: "reload", generation: 1 }, { type: "reload", generation: 2 }, { type: "previewFailed", generation: 1, error: network }],
      { kind: "loading" },
    ],
    [
      "a preview that answers during the install does not replace it",
      [{ type: "reload", generation: 1 }, { type: "started", generation: 2, plan: first, progress }, { type: "planArrived", generation: 1, plan: second }],
      { kind: "running", plan: first, progress },
    ],
    ["progress moves the running install", [{ type: "started", generation: 1, plan: first, progress }, { type: "progress", generation: 1, progress: moved }], { kind: "running", plan: first, progress: moved }],
    [
      "a cancel marks the running install only",
      [{ type: "started", generation: 1, plan: first, progress }, { type: "cancelling" }],
      { kind: "running", plan: first, progress: { ...progress, cancelling: true } },
    ],
    ["a cancel outside an install changes nothing", [{ type: "reload", generation: 1 }, { type: "cancelling" }], { kind: "loading" }],
    [
      "a finished install keeps its plan and its last progress",
      [{ type: "started", generation: 1, plan: first, progress }, { type: "done", generation: 1, installation: null, setupCount: 2, needsYou: false, progress: moved }],
      { kind: "done", plan: first, installation: null, setupCount: 2, needsYou: false, progress: moved },
    ],
    [
      "a failed install keeps its plan for the retry",
      [{ type: "started", generation: 1, plan: first, progress }, { type: "failed", generation: 1, error: network, progress: moved }],
      { kind: "error", error: network, plan: first, progress: moved },
    ],
    [
      "progress that arrives after the install ended is dropped",
      [{ type: "started", generation: 1, plan: first, progress }, { type: "failed", generation: 1, error: network, progress }, { type: "progress", generation: 1, progress: moved }],
      { kind: "error", error: network, plan: first, progress },
    ],
  ])("%s", (_, actions, stage) => {
    expect(run(actions).stage).toEqual(stage);
  });

  it("keeps the user's setup answer across previews", () => {
    const s = run([{ type: "setupChoice", on: false }, { type: "reload", generation: 1 }, { type: "planArrived", generation: 1, plan: first }]);
    expect(s.setupChoice).toBe(false);
  });
});
