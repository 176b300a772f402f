import { describe, expect, it } from "vitest";
import { targetFolder, tabOf, tabParam } from "../../../../src/views/programs/detailModel";
import {
  applyRequest,
  barState,
  choicesFor,
  failedTarget,
  lastSegment,
  outputSummary,
  previewText,
  type SetupChoices,
  summaryText,
  totalOperations,
  undoToast,
} from "../../../../src/views/programs/setupModel";
import { currentChoices, INITIAL_SETUP, setupReducer, type SetupAction } from "../../../../src/views/programs/setupSession";
import type { ComponentPreview, PlanComponentStatus, PlanComponent, PlanConflict, SetupHistoryEntry, SetupPlan } from "../../../../src/store";

function component(id: string, status: PlanComponentStatus, extra: Partial<PlanComponent> = {}): PlanComponent {
  return {
    id,
    kind: "palette",
    label: id,
    optional: false,
    defaultSelected: true,
    status,
    preview: { colors: [], formats: [], fonts: [] },
    operations: [{ kind: "create", target: `/p/${id}.kpl`, sourceId: `${id}.kpl`, bytes: 10, conflictId: null }],
    ...extra,
  };
}

function plan(components: PlanComponent[], extra: Partial<SetupPlan> = {}): SetupPlan {
  return {
    planId: "p1",
    packId: "plovan-krita",
    programId: "krita",
    scopeId: "krita-user",
    packVersion: "1.0.0",
    packLabel: "Plovan für Krita",
    components,
    conflicts: [],
    previous: null,
    programRunning: false,
    restartHint: false,
    createdAt: "2026-03-05T10:00:00Z",
    expiresAt: "2026-03-05T10:10:00Z",
    ...extra,
  };
}

function conflict(conflictId: string, componentId: string, keepBothName: string): PlanConflict {
  return { conflictId, componentId, target: `/p/${componentId}.kpl`, reason: "userModified", keepBothName };
}

function history(extra: Partial<SetupHistoryEntry> = {}): SetupHistoryEntry {
  return {
    setupId: "s0",
    packId: "plovan-krita",
    programId: "krita",
    scopeId: "krita-user",
    packVersion: "1.0.0",
    components: [],
    appliedAt: "2026-03-01T10:00:00Z",
    status: "applied",
    filesWritten: 0,
    backupsTaken: 0,
    undoAvailable: true,
    failures: [],
    ...extra,
  };
}

const preview = (p: Partial<ComponentPreview>): ComponentPreview => ({ colors: [], formats: [], fonts: [], ...p });

const choose = (p: SetupPlan, selected: string[], resolutions: SetupChoices["resolutions"] = {}): SetupChoices => ({
  planId: p.planId,
  selected: new Set(selected),
  resolutions,
});

describe("summaryText", () => {
  it.each([
    ["no plan", null, "vergleicht …"],
    ["all current", plan([component("a", "current"), component("b", "current")]), "Plovan für Krita · angewendet"],
    ["none current", plan([component("a", "new"), component("b", "outdated")]), "Plovan für Krita · noch nicht angewendet"],
    ["partly", plan([component("a", "current"), component("b", "new"), component("c", "userModified")]), "Plovan für Krita · teilweise (1 von 3)"],
    ["optional ones do not count", plan([component("a", "current"), component("o", "new", { optional: true })]), "Plovan für Krita · angewendet"],
  ])("%s", (_name, p, text) => expect(summaryText(p)).toBe(text));
});

describe("choicesFor", () => {
  it("selects the defaults and places every conflict beside the file", () => {
    const p = plan([component("a", "new"), component("b", "userModified", { defaultSelected: false })], {
      conflicts: [conflict("c1", "b", "b (Plovan).kpl")],
    });
    const c = choicesFor(p);
    expect([...c.selected]).toEqual(["a"]);
    expect(c.resolutions).toEqual({ c1: "keepBoth" });
    expect(c.planId).toBe("p1");
  });
});

describe("output bar", () => {
  const modConflict = conflict("c1", "mod", "mod (Plovan).kpl");
  const mixed = plan([component("cur", "current"), component("new", "new"), component("old", "outdated"), component("mod", "userModified"), component("part", "partial")], { conflicts: [modConflict] });
  const line = (p: SetupPlan, c: SetupChoices) => outputSummary(p, c).map((i) => `${i.label}: ${i.value}`);

  it.each([
    ["new only", plan([component("a", "new"), component("b", "new")]), ["a", "b"], {}, ["Status: 2 Bausteine", "neu: 2 neu"]],
    ["one component", plan([component("a", "new")]), ["a"], {}, ["Status: 1 Baustein", "neu: 1 neu"]],
    ["current ones do not count", mixed, ["cur", "new"], {}, ["Status: 1 Baustein", "neu: 1 neu"]],
    ["outdated takes a backup", mixed, ["old"], {}, ["Status: 1 Baustein", "veraltet: 1 aktualisiert", "Sicherung: Sicherung wird angelegt"]],
    ["partial alone takes none", mixed, ["part"], {}, ["Status: 1 Baustein", "veraltet: 1 aktualisiert"]],
    ["keepBoth without a backup line", mixed, ["mod"], { c1: "keepBoth" }, ["Status: 1 Baustein", "veraltet: 1 aktualisiert"]],
    ["overwrite takes a backup", mixed, ["mod"], { c1: "overwrite" }, ["Status: 1 Baustein", "veraltet: 1 aktualisiert", "Sicherung: Sicherung wird angelegt"]],
    ["an earlier setup takes a backup", plan([component("a", "new")], { previous: history() }), ["a"], {}, ["Status: 1 Baustein", "neu: 1 neu", "Sicherung: Sicherung wird angelegt"]],
    ["nothing selected", mixed, [], {}, ["Status: 0 Bausteine"]],
  ] as [string, SetupPlan, string[], SetupChoices["resolutions"], string[]][])("%s", (_name, p, selected, resolutions, expected) => {
    expect(line(p, choose(p, selected, resolutions))).toEqual(expected);
  });

  it.each([
    ["without a plan", null, [], null, null, { kind: "blocked", reason: "vergleicht …" }],
    ["with work", mixed, ["new"], null, null, { kind: "ready", label: "Einrichtung anwenden" }],
    ["without work", mixed, ["cur"], null, null, { kind: "blocked", reason: "aktuell" }],
    ["running", mixed, ["new"], { index: 1, total: 4 }, null, { kind: "running", label: "Wende an", progress: 0.25 }],
    ["running without steps", mixed, ["new"], { index: 0, total: 0 }, null, { kind: "running", progress: null }],
    [
      "done",
      mixed,
      ["new"],
      null,
      { setupId: "s1", appliedAt: "2026-03-05T09:07:00Z", backupsTaken: 0, components: ["new", "old"], failures: [], undoAvailable: true },
      { kind: "done", announce: "Einrichtung angewendet: 2 Bausteine", undo: true },
    ],
  ] as const)("%s", (_name, p, selected, running, result, expected) => {
    const state = barState(p, p ? choose(p, [...selected]) : { planId: null, selected: new Set(), resolutions: {} }, running, result as Parameters<typeof barState>[3], "Krita");
    expect(state).toMatchObject(expected);
  });

  it("tells of backups and a restart after an apply", () => {
    const result = { setupId: "s1", appliedAt: "2026-03-05T09:07:00Z", backupsTaken: 2, components: ["a"], failures: [], undoAvailable: false };
    const state = barState(plan([component("a", "new")], { restartHint: true }), choose(plan([]), []), null, result, "Krita");
    expect(state.kind === "done" && state.message).toMatch(/^Angewendet \d\d:\d\d · Sicherung angelegt · Krita neu starten, damit die Bausteine erscheinen\.$/);
    expect(state).toMatchObject({ undo: false });
  });
});

describe("applyRequest", () => {
  it("sends the selected components in plan order and the choices of their conflicts", () => {
    const p = plan([component("a", "new"), component("b", "userModified"), component("c", "userModified", { operations: [] })], {
      conflicts: [
        conflict("cb", "b", "b2"),
        conflict("cc", "c", "c2"),
      ],
    });
    const c = choose(p, ["b", "a"], { cb: "overwrite", cc: "skip" });
    expect(applyRequest(p, c)).toEqual({ planId: "p1", components: ["a", "b"], resolutions: { cb: "overwrite" } });
    expect(applyRequest(p, choose(p, ["c"]))).toEqual({ planId: "p1", components: ["c"], resolutions: { cc: "keepBoth" } });
    expect(totalOperations(p, c)).toBe(2);
  });
});

describe("failures and previews", () => {
  it.each([
    ["/home/ana/.local/share/krita/palettes/plovan.kpl", "plovan.kpl"],
    ["C:\\Users\\ana\\AppData\\krita\\plovan.kpl", "plovan.kpl"],
    ["plovan.kpl", "plovan.kpl"],
  ])("file of %s", (target, file) => expect(lastSegment(target)).toBe(file));

  it("finds a failure by the component's targets", () => {
    const c = component("a", "new");
    const result = { setupId: "s", appliedAt: "x", backupsTaken: 0, components: [], failures: [{ target: "/p/a.kpl", error: { kind: "cancelled" as const } }], undoAvailable: false };
    expect(failedTarget(c, result)).toBe("/p/a.kpl");
    expect(failedTarget(component("b", "new"), result)).toBeNull();
    expect(failedTarget(c, null)).toBeNull();
  });

  it.each([
    [{ colors: ["#000", "#fff"], fonts: ["Anybody"] }, { swatches: ["#000", "#fff"] }],
    [{ fonts: ["Anybody", "Martian Mono"], formats: ["kra"] }, { text: "Anybody · Martian Mono" }],
    [{ formats: ["kra", "png"] }, { text: "kra · png" }],
    [{}, { text: "—" }],
  ])("preview %o", (given, expected) => expect(previewText(component("a", "new", { preview: preview(given) }))).toEqual(expected));
});

describe("undoToast", () => {
  it.each([
    [{ restored: 1, removed: 1, keptModified: [] }, "Rückgängig gemacht: 1 Sicherung zurückgespielt, 1 Datei entfernt."],
    [{ restored: 0, removed: 3, keptModified: [] }, "Rückgängig gemacht: 0 Sicherungen zurückgespielt, 3 Dateien entfernt."],
    [{ restored: 2, removed: 4, keptModified: ["a"] }, "Rückgängig gemacht: 2 Sicherungen zurückgespielt, 4 Dateien entfernt. 1 von dir geänderte Datei bleibt liegen."],
    [{ restored: 2, removed: 4, keptModified: ["a", "b"] }, "Rückgängig gemacht: 2 Sicherungen zurückgespielt, 4 Dateien entfernt. 2 von dir geänderte Dateien bleiben liegen."],
  ])("%o", (result, text) => expect(undoToast({ setupId: "s", fontsRemoved: 0, extensionsRemoved: 0, ...result })).toBe(text));
});

describe("targetFolder", () => {
  it.each([
    ["/home/ana/Programme/krita/krita.AppImage", "/home/ana/Programme/krita"],
    ["/usr/bin/inkscape", "/usr/bin"],
    ["~/.local/bin/blender", "~/.local/bin"],
    ["/blender", "/"],
    ["C:\\Program Files\\Krita\\bin\\krita.exe", "C:\\Program Files\\Krita\\bin"],
    ["org.kde.krita", "org.kde.krita"],
  ])("%s", (location, folder) => expect(targetFolder(location)).toBe(folder));
});

describe("tabs in the address", () => {
  it.each([
    ["einrichtung", "setup", { tab: "einrichtung" }],
    ["verlauf", "history", { tab: "verlauf" }],
    [null, "overview", {}],
    ["sonstwas", "overview", {}],
  ] as const)("%s", (param, tab, back) => {
    expect(tabOf(param)).toBe(tab);
    expect(tabParam(tab)).toEqual(back);
  });
});

describe("the setup tab's session", () => {
  const first = plan([component("pal", "new"), component("font", "new", { defaultSelected: false })], { conflicts: [conflict("k1", "pal", "pal (Plovan).kpl")] });
  const next = plan([component("pal", "current")], { planId: "p2" });
  const applied = history({ setupId: "s1" });
  const run = (actions: SetupAction[]) => actions.reduce(setupReducer, INITIAL_SETUP);

  it("reads a plan's defaults until its choices are adopted, and starts over with a new plan but keeps the result", () => {
    expect(currentChoices(INITIAL_SETUP.choices, first).selected).toEqual(new Set(["pal"]));
    const s = run([{ type: "plan", plan: first }, { type: "toggle", plan: first, id: "font", on: true }, { type: "applyStarted", total: 2 }, { type: "applied", result: applied }, { type: "applyEnded" }]);
    expect(s.choices.selected).toEqual(new Set(["pal", "font"]));
    const after = setupReducer(s, { type: "plan", plan: next });
    expect(after.choices).toEqual({ planId: "p2", selected: new Set(["pal"]), resolutions: {} });
    expect(after.result).toBe(applied);
    // The same plan again changes nothing.
    expect(setupReducer(after, { type: "plan", plan: next })).toBe(after);
  });

  it.each<[string, SetupAction[], Partial<ReturnType<typeof run>>]>([
    ["a choice drops the last result", [{ type: "applied", result: applied }, { type: "resolve", plan: first, conflictId: "k1", choice: "overwrite" }], { result: null }],
    ["a choice before the plan was adopted starts from its defaults", [{ type: "toggle", plan: first, id: "pal", on: false }], { choices: { planId: "p1", selected: new Set(), resolutions: { k1: "keepBoth" } } }],
    ["an apply counts its steps", [{ type: "applyStarted", total: 4 }, { type: "step", index: 2, total: 4 }], { running: { index: 2, total: 4 } }],
    ["a step after the apply ended is dropped", [{ type: "applyStarted", total: 4 }, { type: "applyEnded" }, { type: "step", index: 3, total: 4 }], { running: null }],
    ["an undo clears the result and ends", [{ type: "applied", result: applied }, { type: "undoStarted" }, { type: "undone" }, { type: "undoEnded" }], { result: null, undoing: false }],
    ["a failed undo keeps the result", [{ type: "applied", result: applied }, { type: "undoStarted" }, { type: "undoEnded" }], { result: applied, undoing: false }],
  ])("%s", (_, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });
});
