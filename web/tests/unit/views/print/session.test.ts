import { describe, expect, it } from "vitest";
import { INITIAL_SESSION, printReducer, type PrintAction, type PrintSession } from "../../../../src/views/print/session";
import type { AppError, FileHandleInfo, PrintExportResult } from "../../../../src/store";

const handle = (id: string): FileHandleInfo => ({ id, name: `${id}.png`, displayPath: `~/${id}.png`, size: 1, mime: "image/png", url: null, source: "dialog" });
const result = (name: string) => ({ output: handle(name) }) as unknown as PrintExportResult;
const failure: AppError = { kind: "internal", message: "kaputt", correlationId: "c" };
const run = (s: PrintSession, ...actions: PrintAction[]) => actions.reduce(printReducer, s);
const withFile = run(INITIAL_SESSION, { type: "takeFile", file: handle("a") });
const exported = run(withFile, { type: "exportStarted", generation: 1 }, { type: "exportDone", generation: 1, result: result("a-druck") });

describe("the print session", () => {
  it("drops export answers that belong to an earlier file", () => {
    const started = run(withFile, { type: "exportStarted", generation: withFile.generation });
    const other = run(started, { type: "takeFile", file: handle("b") });
    expect(other.exportState).toEqual({ kind: "idle" });
    const late = run(
      other,
      { type: "exportStage", generation: started.generation, stage: "encode" },
      { type: "exportDone", generation: started.generation, result: result("a-druck") },
      { type: "exportFailed", generation: started.generation, error: failure },
    );
    expect(late).toBe(other);
    const removed = run(started, { type: "removeFile" }, { type: "exportDone", generation: started.generation, result: result("a-druck") });
    expect(removed.exportState).toEqual({ kind: "idle" });
    expect(removed.file).toBeNull();
  });

  it("runs an export through its stages to the result, and a cancel ends silently", () => {
    const g = withFile.generation;
    expect(run(withFile, { type: "exportStarted", generation: g }, { type: "exportStage", generation: g, stage: "fix" }).exportState).toEqual({ kind: "running", stage: 3 });
    expect(exported.exportState).toEqual({ kind: "done", result: result("a-druck") });
    expect(run(withFile, { type: "exportStarted", generation: g }, { type: "exportFailed", generation: g, error: { kind: "cancelled" } as AppError }).exportState).toEqual({ kind: "idle" });
    expect(run(withFile, { type: "exportFailed", generation: g, error: failure }).exportState).toEqual({ kind: "error", error: failure });
  });

  it.each<[string, PrintAction, "idle" | "done"]>([
    ["another garment", { type: "garment", id: "weiss" }, "idle"],
    ["the same garment", { type: "garment", id: "schwarz" }, "done"],
    ["another technique", { type: "technique", technique: "dtf" }, "idle"],
    ["a width 0.1 mm away", { type: "width", mm: 280.1 }, "idle"],
    ["a width change below 0.1 mm", { type: "width", mm: 280.02 }, "done"],
    ["an export option", { type: "options", patch: { allowUpscale: true } }, "idle"],
    ["a destination", { type: "destination", destination: { kind: "library" } }, "idle"],
    ["a chosen fix", { type: "applyFix", fix: "semiTransparency" }, "idle"],
    ["another profile", { type: "chooseProfile", id: "p2", defaultWidthMm: 100 }, "idle"],
    ["a preview layer", { type: "toggleLayer", layer: "grid" }, "done"],
    ["an open row", { type: "expand", id: "semi" }, "done"],
  ])("after %s a finished export is %s", (_, action, kind) => {
    const at280 = run(exported, { type: "width", mm: 280 }, { type: "exportStarted", generation: 1 }, { type: "exportDone", generation: 1, result: result("x") });
    expect(printReducer(at280, action).exportState.kind).toBe(kind);
  });

  it("leaves a running export alone when the inputs change", () => {
    const running = run(withFile, { type: "exportStarted", generation: 1 }, { type: "garment", id: "weiss" }, { type: "width", mm: 100 });
    expect(running.exportState).toEqual({ kind: "running", stage: 0 });
  });

  it("takes the first project as the destination only while the save dialog is chosen", () => {
    const project = run(INITIAL_SESSION, { type: "projectsArrived", firstId: "p1" }, { type: "projectsArrived", firstId: "p2" });
    expect(project.options.destination).toEqual({ kind: "project", projectId: "p1" });
    const library = run(INITIAL_SESSION, { type: "destination", destination: { kind: "library" } }, { type: "projectsArrived", firstId: "p1" });
    expect(library.options.destination).toEqual({ kind: "library" });
    expect(library.projectId).toBe("p1");
    const chosen = run(project, { type: "destination", destination: { kind: "project", projectId: "p7" } });
    expect(chosen.projectId).toBe("p7");
  });

  it("maps each fix to its export option and remembers it", () => {
    const s = run(INITIAL_SESSION, ...(["semiTransparency", "nearBlackToPureBlack", "colorProfile"] as const).map((fix) => ({ type: "applyFix", fix }) as PrintAction));
    expect(s.options.fixes).toEqual({ cleanGhostPixels: true, semiTransparency: "threshold", nearBlackToPureBlack: true });
    expect(s.options.colorProfile).toBe("adobeRgb");
    expect([...s.chosenFixes]).toEqual(["semiTransparency", "nearBlackToPureBlack", "colorProfile"]);
  });

  it("starts a new file clean: no fixes, no open row, the preview fitted", () => {
    const used = run(withFile, { type: "applyFix", fix: "cleanGhostPixels" }, { type: "expand", id: "ghost" }, { type: "view", view: { scale: 4, panX: 10, panY: 0 } });
    const next = run(used, { type: "takeFile", file: handle("b") });
    expect(next.chosenFixes.size).toBe(0);
    expect(next.expandedId).toBeNull();
    expect(next.view).toEqual({ scale: null, panX: 0, panY: 0 });
    expect(next.generation).toBe(used.generation + 1);
    expect(run(next, { type: "adoptFile", file: handle("c") }).file?.id).toBe("b");
  });

  it("choosing a profile takes its default width and forgets the top offset", () => {
    const s = run(INITIAL_SESSION, { type: "offsetTop", mm: 30 }, { type: "chooseProfile", id: "p2", defaultWidthMm: 100 });
    expect([s.profileId, s.widthOverride, s.options.plannedWidthMm, s.offsetTopOverride]).toEqual(["p2", 100, 100, null]);
  });
});
