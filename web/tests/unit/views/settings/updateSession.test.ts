import { describe, expect, it } from "vitest";
import type { AppError } from "../../../../src/store";
import { INITIAL_UPDATE, updateReducer, type UpdateAction, type UpdateSession } from "../../../../src/views/settings/updateSession";

const signature: AppError = { kind: "signatureInvalid" } as AppError;
const run = (actions: UpdateAction[], from: UpdateSession = INITIAL_UPDATE) => actions.reduce(updateReducer, from);

describe("the updates section's session", () => {
  it.each<[string, UpdateAction[], Partial<UpdateSession>]>([
    ["a check runs", [{ type: "checkStarted" }], { checking: true, offline: false }],
    ["a failed check reads as offline", [{ type: "checkStarted" }, { type: "checkSettled", ok: false }], { checking: false, offline: true }],
    ["a good check clears offline", [{ type: "checkSettled", ok: false }, { type: "checkStarted" }, { type: "checkSettled", ok: true }], { offline: false }],
    ["an install shows its download", [{ type: "installStarted" }, { type: "installProgress", fraction: 0.4 }], { installing: true, progress: { shown: true, fraction: 0.4 } }],
    ["a download of unknown length shows a bar without a value", [{ type: "installStarted" }, { type: "installProgress", fraction: null }], { progress: { shown: true, fraction: null } }],
    [
      "a download that broke off hides its bar",
      [{ type: "installStarted" }, { type: "installProgress", fraction: 0.4 }, { type: "installSettled", error: signature }],
      { installing: false, installError: signature, progress: { shown: false, fraction: null } },
    ],
    [
      "a complete download keeps its full bar",
      [{ type: "installStarted" }, { type: "installProgress", fraction: 1 }, { type: "installSettled", error: signature }],
      { installing: false, progress: { shown: true, fraction: 1 } },
    ],
    [
      "a second attempt starts without the old failure and hides the old full bar",
      [{ type: "installStarted" }, { type: "installProgress", fraction: 1 }, { type: "installSettled", error: signature }, { type: "installStarted" }, { type: "installSettled", error: null }],
      { installError: null, progress: { shown: false, fraction: null } },
    ],
  ])("%s", (_, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });
});
