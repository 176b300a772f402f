import { describe, expect, it } from "vitest";
import { FIT_VIEWPORT, placeContent, viewportKeyAction, viewportReducer, type ViewportAction, type ViewportFrame } from "../../../src/model/viewport";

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
