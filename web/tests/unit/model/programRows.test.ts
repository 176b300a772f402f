import { describe, expect, it } from "vitest";
import {
  badge,
  progressLine,
  roleLabel,
  type RowState,
  rowState,
  statusWord,
  versionText,
} from "../../../src/model/programRows";
import type { JobInfo, ProgramView } from "../../../src/store";
import { installation, installJob, pack, program, scope } from "../views/programs/fixtures";

const none = new Set<string>();
const applied = pack([scope()]);

type Case = [name: string, p: ProgramView, jobs: JobInfo[], removing: Set<string>, expected: Partial<RowState> & { word: string; version: string }];

// In the order the rules decide; each case also holds the conditions of every later rule, so a
// rule tried too late shows here.
const CASES: Case[] = [
  [
    "removing wins over a running job",
    program({ installations: [installation()], updateAvailable: true }),
    [installJob()],
    new Set(["krita"]),
    { status: "removing", kind: "plain", action: "launch", versionLabel: "5.2.6", word: "wird deinstalliert …", version: "5.2.6" },
  ],
  [
    "a job in the download",
    program({ installations: [installation({ problems: [{ kind: "executableMissing" }] })] }),
    [installJob()],
    none,
    { status: "downloading", action: "cancel", progress: 0.3, word: "wird geladen", version: "" },
  ],
  ["a job without phase", program(), [installJob({ phase: null, progress: null })], none, { status: "downloading", action: "cancel", word: "wird geladen", version: "" }],
  ["a job checking its signature", program(), [installJob({ phase: "verifySignature" })], none, { status: "verifying", word: "wird geprüft", version: "" }],
  ["a job checking its checksum", program(), [installJob({ phase: "verifyChecksum" })], none, { status: "verifying", word: "wird geprüft", version: "" }],
  ["a job registering", program(), [installJob({ phase: "register" })], none, { status: "installing", word: "wird installiert", version: "" }],
  ["a job unpacking", program(), [installJob({ phase: "extract" })], none, { status: "installing", word: "wird installiert", version: "" }],
  [
    "a job of another program is no job of this one",
    program(),
    [installJob({ subject: "Inkscape" }), installJob({ kind: "setupApply" })],
    none,
    { status: "notInstalled", kind: "open", action: "install", availableVersion: "5.2.9", word: "nicht installiert", version: "5.2.9 verfügbar" },
  ],
  [
    "not offered here",
    program({ latest: { version: "5.2.9", channel: "stable", releasedAt: null, downloadSize: 1, availableForThisPlatform: false } }),
    [],
    none,
    { status: "notInstalled", availableVersion: null, versionLabel: "—", word: "nicht installiert", version: "—" },
  ],
  [
    "missing executable beats an update",
    program({ installations: [installation({ problems: [{ kind: "executableMissing" }] })], updateAvailable: true }),
    [],
    none,
    { status: "error", kind: "error", action: "launch", word: "Fehler", version: "5.2.6" },
  ],
  [
    "found outside beats an update",
    program({ installations: [installation({ kind: "system", managedByPlovan: false })], updateAvailable: true }),
    [],
    none,
    { status: "found", kind: "info", action: "launch", word: "gefunden", version: "5.2.6" },
  ],
  [
    "an update",
    program({ installations: [installation()], updateAvailable: true, setup: applied }),
    [],
    none,
    { status: "updateAvailable", kind: "warn", action: "update", versionLabel: "5.2.6 → 5.2.9", word: "Update verfügbar", version: "5.2.6 → 5.2.9" },
  ],
  [
    "an update flag without a release is no update",
    program({ installations: [installation({ version: null })], updateAvailable: true, latest: null }),
    [],
    none,
    { status: "installed", kind: "info", versionLabel: "—", word: "installiert", version: "—" },
  ],
  ["set up", program({ installations: [installation()], setup: applied }), [], none, { status: "setUp", kind: "ok", word: "eingerichtet", version: "5.2.6" }],
  [
    "a scope of another installation does not count",
    program({ installations: [installation()], setup: pack([scope({ installationIds: ["other"] })], { packId: "p" }) }),
    [],
    none,
    { status: "installed", kind: "info", word: "installiert", version: "5.2.6" },
  ],
];

describe("rowState", () => {
  it.each(CASES)("%s", (_name, p, jobs, removing, expected) => {
    const { word, version, ...fields } = expected;
    const state = rowState(p, jobs, removing);
    expect(state).toMatchObject(fields);
    expect(statusWord(state.status)).toBe(word);
    expect(versionText(state)).toBe(version);
  });

  it("takes the preferred installation, else the first", () => {
    const a = installation({ id: "a", version: "1" });
    const b = installation({ id: "b", version: "2" });
    expect(rowState(program({ installations: [a, b], preferredInstallationId: "b" }), [], none).installedVersion).toBe("2");
    expect(rowState(program({ installations: [a, b], preferredInstallationId: "gone" }), [], none).installedVersion).toBe("1");
  });
});

describe("badge and progress line", () => {
  it.each([
    [0.3, "download", "lädt 50 %", "150 / 300 MB", "wird geladen 30 %"],
    [0.6, "download", "lädt 100 %", "300 / 300 MB", "wird geladen 60 %"],
    [0.9, "download", "lädt 150 %", "300 / 300 MB", "wird geladen 90 %"],
    [0.75, "extract", "wird installiert", "75 %", "wird installiert 75 %"],
    [0.62, "verifyChecksum", "wird geprüft", "62 %", "wird geprüft 62 %"],
  ])("progress %s in %s", (progress, phase, badgeText, line, read) => {
    const p = program();
    const state = rowState(p, [installJob({ progress, phase })], none);
    expect(badge(state)).toEqual({ running: true, kind: "plain", text: badgeText });
    expect(progressLine(p, state)).toEqual({ text: line, value: progress, valueText: read });
  });

  it("reads percent when the size is unknown, and nothing without progress", () => {
    const p = program({ latest: null });
    expect(progressLine(p, rowState(p, [installJob({ progress: 0.3 })], none))?.text).toBe("30 %");
    const idle = rowState(p, [installJob({ progress: null })], none);
    expect(badge(idle).text).toBe("wird geladen");
    expect(progressLine(p, idle)).toBeNull();
    expect(badge(rowState(program({ installations: [installation()] }), [], none))).toEqual({ running: false, kind: "info", text: "installiert" });
  });
});

describe("roleLabel", () => {
  it.each([
    ["krita", "raster", "Malen · Foto"],
    ["inkscape", "vector", "Vektor · Druck"],
    ["blender", "3d", "3D"],
    ["kdenlive", "video", "Video"],
    ["gimpish", "raster", "Foto"],
    ["x", "vector", "Vektor"],
    ["x", "3d", "3D"],
    ["x", "audio", "Ton"],
    ["x", "upscale", "Hochskalieren"],
    ["x", "other", "Programm"],
  ] as const)("%s / %s", (id, category, label) => {
    expect(roleLabel({ id, category })).toBe(label);
  });
});
