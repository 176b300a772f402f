import { describe, expect, it } from "vitest";
import {
  cutoutReducer,
  dividerValueText,
  INITIAL_STATE,
  moveDivider,
  runButtonText,
  semiOverLimit,
  softEdgeText,
  toleranceFraction,
  type CutoutState,
} from "../../../../src/views/cutout/model";
import type { AppError, FileHandleInfo, PrintReport } from "../../../../src/store";

const handle = (id: string): FileHandleInfo => ({ id, name: `${id}.png`, displayPath: `~/${id}.png`, size: 1, mime: "image/png", url: `pvfile://localhost/${id}`, source: "dialog" });
const report = {} as PrintReport;
const failure: AppError = { kind: "internal", message: "kaputt", correlationId: "c" };

describe("the soft edge", () => {
  it.each<[number | null, string]>([
    [300, "0,3 mm"],
    [null, "0,3 mm"],
    [0, "0,3 mm"],
    [-5, "0,3 mm"],
    [72, "1,4 mm"],
    [2000, "0,1 mm"],
  ])("at %s dpi reads %s", (dpi, text) => {
    expect(softEdgeText(dpi)).toBe(text);
  });
});

describe("the semi-transparency verdict", () => {
  it.each<[number, number | null | undefined, boolean]>([
    [0.002, 0.001, true],
    [0.001, 0.001, false],
    [0.0015, undefined, true],
    [0.0005, null, false],
    [0.04, 0.05, false],
    [0.06, 0.05, true],
  ])("share %s against %s is over: %s", (share, limit, over) => {
    expect(semiOverLimit(share, limit)).toBe(over);
  });
});

describe("the divider", () => {
  it.each<[number, string]>([
    [30, "70 % Nachher"],
    [50, "50 % Nachher"],
    [0, "100 % Nachher"],
    [100, "0 % Nachher"],
    [33.4, "67 % Nachher"],
  ])("at %s reads %s", (pos, text) => {
    expect(dividerValueText(pos)).toBe(text);
  });

  it.each<[number, string, boolean, number | null]>([
    [50, "ArrowRight", false, 55],
    [50, "ArrowLeft", false, 45],
    [50, "ArrowRight", true, 75],
    [10, "ArrowLeft", true, 0],
    [90, "ArrowUp", true, 100],
    [40, "Home", false, 0],
    [40, "End", false, 100],
    [40, "a", false, null],
  ])("from %s, %s (shift %s) goes to %s", (pos, key, shift, next) => {
    expect(moveDivider(pos, key, shift)).toBe(next);
  });
});

describe("the run button", () => {
  it.each<[number | null, boolean, string]>([
    [null, false, "Freistellen"],
    [null, true, "Erneut freistellen"],
    [0, false, "Freistellen läuft"],
    [1, false, "Bild laden"],
    [2, true, "Hintergrund erkennen"],
    [3, false, "Freistellen"],
    [4, false, "Schreiben"],
  ])("stage %s with result %s reads %s", (stage, hasResult, text) => {
    expect(runButtonText(stage, hasResult)).toBe(text);
  });
});

describe("the tolerance", () => {
  it.each<[number, number]>([
    [24, 0.24],
    [0, 0],
    [100, 1],
    [150, 1],
    [-3, 0],
    [24.6, 0.25],
  ])("%s %% is sent as %s", (percent, fraction) => {
    expect(toleranceFraction(percent)).toBe(fraction);
  });
});

describe("the state machine", () => {
  const withResult = (): CutoutState => {
    let s = cutoutReducer(INITIAL_STATE, { type: "file", file: handle("a") });
    s = cutoutReducer(s, { type: "run", generation: s.generation });
    s = cutoutReducer(s, { type: "stage", generation: s.generation, stage: "compose" });
    s = cutoutReducer(s, { type: "result", generation: s.generation, result: handle("cut") });
    s = cutoutReducer(s, { type: "measure", generation: s.generation, report });
    s = cutoutReducer(s, { type: "runEnded", generation: s.generation });
    return cutoutReducer(s, { type: "saved", generation: s.generation, file: handle("saved") });
  };

  it("runs through the stages to a result, switching the checkerboard to the garment", () => {
    let s = cutoutReducer(INITIAL_STATE, { type: "file", file: handle("a") });
    s = cutoutReducer(s, { type: "run", generation: s.generation });
    expect(s.stage).toBe(0);
    s = cutoutReducer(s, { type: "stage", generation: s.generation, stage: "infer" });
    expect(s.stage).toBe(2);
    s = cutoutReducer(s, { type: "result", generation: s.generation, result: handle("cut") });
    expect(s.backdrop).toBe("garment");
    s = cutoutReducer(s, { type: "runEnded", generation: s.generation });
    expect(s.stage).toBeNull();
  });

  it("keeps a chosen backdrop other than the checkerboard", () => {
    let s = cutoutReducer(INITIAL_STATE, { type: "file", file: handle("a") });
    s = cutoutReducer(s, { type: "backdrop", backdrop: "paper" });
    s = cutoutReducer(s, { type: "result", generation: s.generation, result: handle("cut") });
    expect(s.backdrop).toBe("paper");
  });

  it("a new file clears the result, the measurement, the saved file and the error", () => {
    let s = withResult();
    s = cutoutReducer(s, { type: "error", generation: s.generation, error: failure });
    expect(s.result && s.measure && s.saved && s.error).toBeTruthy();
    s = cutoutReducer(s, { type: "file", file: handle("b") });
    expect(s).toMatchObject({ file: handle("b"), result: null, measure: null, saved: null, error: null, stage: null });
  });

  it("drops every late answer of the file before", () => {
    let s = cutoutReducer(INITIAL_STATE, { type: "file", file: handle("a") });
    const old = s.generation;
    s = cutoutReducer(s, { type: "run", generation: old });
    s = cutoutReducer(s, { type: "file", file: handle("b") });
    const before = s;
    for (const action of [
      { type: "stage", generation: old, stage: "encode" },
      { type: "result", generation: old, result: handle("cut") },
      { type: "measure", generation: old, report },
      { type: "error", generation: old, error: failure },
      { type: "runEnded", generation: old },
      { type: "saved", generation: old, file: handle("saved") },
    ] as const)
      s = cutoutReducer(s, action);
    expect(s).toBe(before);
  });

  it("a run error keeps the earlier result and ends the run", () => {
    let s = withResult();
    s = cutoutReducer(s, { type: "run", generation: s.generation });
    expect(s.saved).toBeNull();
    s = cutoutReducer(s, { type: "error", generation: s.generation, error: failure });
    expect(s).toMatchObject({ stage: null, error: failure });
    expect(s.result?.id).toBe("cut");
  });
});
