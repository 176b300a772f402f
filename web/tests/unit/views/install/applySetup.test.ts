import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applySetupAfterInstall } from "../../../../src/views/install/applySetup";
import { createQueryClient, jobsStore, resetStores } from "../../../../src/store";
import { type Fixture, installFakeBridge } from "../../fakeBridge";
import { installation, program } from "../programs/fixtures";

const pack = {
  packId: "krita-pack",
  scopes: [
    { scopeId: "other", scopeKind: "portableInstall" as const, installationIds: ["old"], status: "notApplied" as const },
    { scopeId: "profile", scopeKind: "userProfile" as const, installationIds: ["krita-new"], status: "notApplied" as const },
  ],
};

function planOf(conflicts: unknown[] = []) {
  return {
    planId: "sp-1",
    packLabel: "Plovan für Krita",
    components: [
      { id: "palette", label: "Palette", optional: false, defaultSelected: true, status: "new", preview: {}, operations: [{ target: "/a" }] },
      { id: "brushes", label: "Pinsel", optional: true, defaultSelected: false, status: "new", preview: {}, operations: [] },
      { id: "fonts", label: "Schriften", optional: false, defaultSelected: true, status: "new", preview: {}, operations: [] },
    ],
    conflicts,
    previous: null,
    programRunning: false,
    restartHint: false,
  };
}

const list = (setup: unknown) => ({ value: { programs: [program({ installations: [installation({ id: "krita-new" })], setup: setup as null })] } });
const applied = { value: { setupId: "set-1", components: ["palette", "fonts"], appliedAt: "x", backupsTaken: 0, failures: [], undoAvailable: true } };

beforeEach(() => {
  vi.useFakeTimers();
  resetStores();
  createQueryClient();
});
afterEach(() => vi.useRealTimers());

async function run(fixtures: Record<string, Fixture>) {
  const fake = installFakeBridge(fixtures);
  const promise = applySetupAfterInstall("krita", "krita-new");
  await vi.advanceTimersByTimeAsync(10);
  return { fake, result: await promise };
}

describe("applySetupAfterInstall", () => {
  it.each([
    ["no pack", { programs_list: list(null) }, { count: 0, needsYou: false }],
    ["no scope for the installation", { programs_list: list({ ...pack, scopes: [pack.scopes[0]] }) }, { count: 0, needsYou: false }],
    ["a plan with conflicts", { programs_list: list(pack), setup_preview: { value: planOf([{ conflictId: "c", componentId: "palette", keepBothName: "x" }]) } }, { count: 0, needsYou: true }],
    ["a failing preview", { programs_list: list(pack), setup_preview: { error: { kind: "setupUnsupported", packId: "krita-pack", reason: "platform" } } }, { count: 0, needsYou: true }],
    ["a failing apply", { programs_list: list(pack), setup_preview: { value: planOf() }, setup_apply: { error: { kind: "planExpired", planId: "sp-1" } } }, { count: 0, needsYou: true }],
    ["a failing list", { programs_list: { error: { kind: "internal", message: "x", correlationId: "c" } } }, { count: 0, needsYou: true }],
    ["an applied setup", { programs_list: list(pack), setup_preview: { value: planOf() }, setup_apply: { ...applied, messages: [{ type: "started", jobId: "job-s", total: 2 }] } }, { count: 2, needsYou: false }],
  ] as [string, Record<string, Fixture>, unknown][])("%s", async (_name, fixtures, expected) => {
    const { result } = await run(fixtures);
    expect(result).toEqual(expected);
  });

  it("asks for the scope of the new installation and applies the default components", async () => {
    const { fake } = await run({ programs_list: list(pack), setup_preview: { value: planOf() }, setup_apply: { ...applied, messages: [{ type: "started", jobId: "job-s", total: 2 }] } });
    expect(fake.callsOf("setup_preview")[0]?.args?.req).toEqual({ packId: "krita-pack", scopeId: "profile" });
    const apply = fake.callsOf("setup_apply")[0]?.args;
    expect(apply?.req).toEqual({ planId: "sp-1", components: ["palette", "fonts"], resolutions: {} });
    expect(apply?.onEvent).toEqual({ channelId: expect.any(Number) });
    expect(jobsStore.getState().watched.has("job-s")).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(jobsStore.getState().watched.has("job-s")).toBe(false);
  });
});
