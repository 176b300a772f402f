import { describe, expect, it } from "vitest";
import { compareBlocks, dialogTitle, driveOf, errorView, litGroups, modEnterReloads, phaseIndex, retryLabel } from "../../../../src/views/install/model";
import type { AppError } from "../../../../src/store";
import { installation, plan } from "../programs/fixtures";

describe("driveOf", () => {
  it.each([
    ["/home/ana/programme", "/"],
    ["C:\\Programme\\Plovan", "C:"],
    ["d:/tools", "d:"],
    ["\\\\server\\share", "dem Datenträger"],
    ["programme", "dem Datenträger"],
    ["", "dem Datenträger"],
  ])("%s", (path, drive) => expect(driveOf(path)).toBe(drive));
});

describe("compareBlocks", () => {
  const base = "0123456789abcdef".repeat(4);
  it.each([
    ["identical", base, 0],
    ["last two groups", base.slice(0, 56) + "ffffffff", 2],
    ["one group", "ffff" + base.slice(4), 1],
    ["case does not differ", base.toUpperCase(), 0],
    ["all", "f".repeat(64), 16],
  ])("%s", (_name, actual, k) => {
    const c = compareBlocks(base, actual);
    expect(c.n).toBe(16);
    expect(c.k).toBe(k);
    expect(c.differs.filter(Boolean)).toHaveLength(k);
  });

  it("marks the places that differ", () => {
    const c = compareBlocks("aaaabbbbcccc", "aaaaxxxxcccc");
    expect(c.differs).toEqual([false, true, false]);
    expect(c.actualDiffers).toEqual([false, true, false]);
  });
});

describe("dialogTitle", () => {
  it.each([
    ["loading", null, "Krita installieren"],
    ["review", plan(), "Krita installieren"],
    ["review", plan({ replaces: installation({ version: "5.2.6" }) }), "Krita aktualisieren"],
    ["running", plan({ replaces: installation({ version: null }) }), "Krita aktualisieren"],
    ["error", null, "Krita installieren"],
    ["done", plan({ replaces: installation({ version: "5.2.6" }) }), "Krita 5.2.9 installiert"],
  ] as const)("%s", (stage, p, title) => expect(dialogTitle(stage, "Krita", p)).toBe(title));
});

describe("phaseIndex", () => {
  it.each([
    [null, 0],
    ["download", 0],
    ["verifyChecksum", 1],
    ["verifySignature", 1],
    ["extract", 2],
    ["checkContent", 2],
    ["register", 2],
    ["setup", 3],
  ] as const)("%s", (phase, index) => expect(phaseIndex(phase)).toBe(index));
});

describe("error views", () => {
  const E = (e: unknown) => e as AppError;
  it.each([
    [E({ kind: "checksumMismatch", file: "f", expected: "a", actual: "b" }), "checksumMismatch", "Erneut laden und prüfen", true],
    [E({ kind: "network", host: "h", message: "", retryable: true }), "network", "Jetzt erneut", true],
    [E({ kind: "diskFull", path: "/", neededBytes: 2, availableBytes: 1 }), "diskFull", "Anderen Zielordner", false],
    [E({ kind: "busy", reason: "programRunning", jobId: null }), "programRunning", "Erneut prüfen", true],
    [E({ kind: "busy", reason: "jobRunning", jobId: "j" }), "busy", "Erneut prüfen", true],
    [E({ kind: "cancelled" }), "cancelled", "Erneut starten", true],
    [E({ kind: "planExpired", planId: "p" }), "expired", "Neu anzeigen", true],
    [E({ kind: "consentMismatch", planId: "p" }), "expired", "Neu anzeigen", true],
    [E({ kind: "io", op: "write", path: null, message: "x" }), "other", "Erneut versuchen", false],
  ])("%o", (error, view, label, reloads) => {
    const v = errorView(error);
    expect(v).toBe(view);
    expect(retryLabel(v)).toBe(label);
    expect(modEnterReloads(v)).toBe(reloads);
  });
});

describe("litGroups", () => {
  it.each([
    [0, 16, false, 0],
    [5, 16, false, 5],
    [40, 16, false, 14],
    [3, 16, true, 16],
    [9, 2, false, 0],
  ])("after %i ticks of %i groups (complete %s)", (ticks, groups, complete, lit) => expect(litGroups(ticks, groups, complete)).toBe(lit));
});
