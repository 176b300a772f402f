import { describe, expect, it } from "vitest";
import { FIT_VIEWPORT, placeContent, realSizeScale, viewportKeyAction, viewportReducer, type ViewportAction, type ViewportFrame } from "../../../src/model/viewport";

const frame: ViewportFrame = { width: 800, height: 600, contentWidth: 2000, contentHeight: 1000 };
const run = (actions: ViewportAction[]) => actions.reduce((v, a) => viewportReducer(v, a, frame), FIT_VIEWPORT);

describe("the viewport", () => {
  it.each<[string, ViewportAction[], { scale: number; x: number; y: number }]>([
    ["fits the content into the box, centred", [], { scale: 0.4, x: 0, y: 100 }],
    ["shows the content at a chosen scale, centred", [{ type: "scale", scale: 1 }], { scale: 1, x: -600, y: -200 }],
    ["fits again after a zoom and a pan", [{ type: "zoom", deltaY: -120 }, { type: "pan", dx: 30, dy: 0 }, { type: "fit" }], { scale: 0.4, x: 0, y: 100 }],
    ["pans from the fitted scale", [{ type: "pan", dx: 40, dy: -10 }], { scale: 0.4, x: 40, y: 90 }],
  ])("%s", (_what, actions, expected) => {
    const placed = placeContent(run(actions), frame);
    expect(placed.scale).toBeCloseTo(expected.scale);
    expect(placed.x).toBeCloseTo(expected.x);
    expect(placed.y).toBeCloseTo(expected.y);
  });

  it("keeps the point under the pointer in place while zooming, within its limits", () => {
    const before = placeContent(FIT_VIEWPORT, frame);
    const pointer = { x: 200, y: 150 };
    const at = (p: typeof before) => [(pointer.x - p.x) / p.scale, (pointer.y - p.y) / p.scale];
    const after = placeContent(viewportReducer(FIT_VIEWPORT, { type: "zoom", deltaY: -240, pointer }, frame), frame);
    expect(after.scale).toBeGreaterThan(before.scale);
    expect(at(after)[0]).toBeCloseTo(at(before)[0]!);
    expect(at(after)[1]).toBeCloseTo(at(before)[1]!);
    expect(placeContent(run(Array.from({ length: 200 }, () => ({ type: "zoom", deltaY: -120 }) as const)), frame).scale).toBe(40);
  });

  it("takes a chosen scale beyond the zoom's range and zooms from there without a jump", () => {
    // A calibrated real size of 60 px/mm lies above the wheel's 40.
    const real = viewportReducer(FIT_VIEWPORT, { type: "scale", scale: 60 }, frame);
    expect(real.scale).toBe(60);
    expect(viewportReducer(real, { type: "zoom", deltaY: -120 }, frame).scale).toBe(60);
    expect(viewportReducer(real, { type: "zoom", deltaY: 120 }, frame).scale).toBeLessThan(60);
    // A fit below the least zoom (a tiny box) does not grow when zoomed out.
    const tiny: ViewportFrame = { ...frame, width: 20, height: 20, minScale: 0.2, minFitScale: 0.005 };
    expect(viewportReducer(FIT_VIEWPORT, { type: "zoom", deltaY: 120 }, tiny).scale).toBeCloseTo(0.01);
    expect(viewportReducer(real, { type: "scale", scale: Number.NaN }, frame)).toBe(real);
  });

  it.each<[string, number | null | undefined, number]>([
    ["a calibrated screen", 5.5, 5.5],
    ["no calibration at 96 dpi", null, 96 / 25.4],
    ["an unusable calibration at 96 dpi", 0, 96 / 25.4],
  ])("shows real size on %s", (_what, calibration, expected) => {
    expect(realSizeScale(calibration)).toBeCloseTo(expected);
  });

  it.each<[string, ViewportAction | null]>([
    ["ArrowLeft", { type: "pan", dx: 40, dy: 0 }],
    ["ArrowDown", { type: "pan", dx: 0, dy: -40 }],
    ["+", { type: "zoom", deltaY: -120 }],
    ["-", { type: "zoom", deltaY: 120 }],
    ["x", null],
  ])("reads the key %s", (key, action) => {
    expect(viewportKeyAction(key)).toEqual(action);
  });
});
