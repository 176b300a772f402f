import { describe, expect, it } from "vitest";
import {
  chipWidth,
  markRect,
  motifChipPosition,
  motifRectMm,
  parseOffsetMm,
  parseWidthMm,
  previewCrop,
  previewGeometry,
  printFrame,
  rulerTicks,
} from "../../../../src/views/print/geometry";
import { viewportReducer, type Viewport } from "../../../../src/model/viewport";

const area = { width: 300, height: 400 };

describe("previewGeometry", () => {
  it("fits the area into the element less rulers and margins, centred", () => {
    // 1024 − 24 − 88 = 912 wide, 800 − 24 − 88 = 688 high: the height limits, 688 / 400.
    const g = previewGeometry({ width: 1024, height: 800, areaMm: area, view: { scale: null, panX: 0, panY: 0 }, motifMm: null });
    expect(g.fitScale).toBeCloseTo(1.72);
    expect(g.scale).toBe(g.fitScale);
    expect(g.centre).toEqual({ x: 524, y: 412 });
    expect(g.area.x + g.area.width / 2).toBeCloseTo(524);
    expect(g.area.height).toBeCloseTo(688);
  });

  it("uses the view's scale and pan and places the motif in millimetres", () => {
    const motif = motifRectMm(area, 280, 308, 20);
    expect(motif).toEqual({ x: 10, y: 20, width: 280, height: 308 });
    const g = previewGeometry({ width: 1000, height: 800, areaMm: area, view: { scale: 2, panX: 10, panY: -20 }, motifMm: motif });
    expect(g.area).toEqual({ x: 512 - 300 + 10, y: 412 - 400 - 20, width: 600, height: 800 });
    expect(g.motif).toEqual({ x: g.area.x + 20, y: g.area.y + 40, width: 560, height: 616 });
  });

  it("keeps the fit scale at 0.05 or more in a tiny element", () => {
    expect(previewGeometry({ width: 10, height: 10, areaMm: area, view: { scale: null, panX: 0, panY: 0 }, motifMm: null }).fitScale).toBe(0.05);
  });
});

describe("rulerTicks", () => {
  it.each<[string, number, number, number, number, number[]]>([
    ["every 10 mm at 1 px/mm", 100, 120, 1, 400, [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120]],
    ["only major ticks below 0.9 px/mm", 100, 300, 0.5, 400, [0, 50, 100, 150, 200, 250, 300]],
    ["not nearer than 28 px to the corner", 20, 100, 1, 400, [10, 20, 30, 40, 50, 60, 70, 80, 90, 100]],
    ["not beyond the element", 100, 300, 1, 160, [0, 10, 20, 30, 40, 50, 60]],
  ])("%s", (_what, origin, lengthMm, scale, element, expected) => {
    expect(rulerTicks(origin, lengthMm, scale, element).map((t) => t.mm)).toEqual(expected);
  });

  it("marks multiples of 50 as major and stays bounded at 40 px/mm", () => {
    const ticks = rulerTicks(-5000, 400, 40, 1280);
    expect(ticks.length).toBeLessThanOrEqual(1280 / 400 + 1);
    expect(rulerTicks(100, 100, 1, 400).filter((t) => t.major).map((t) => t.mm)).toEqual([0, 50, 100]);
  });
});

describe("chips and marks", () => {
  const areaPx = { x: 100, y: 50, width: 300, height: 400 };

  it("places the motif chip below, above or clamped", () => {
    expect(motifChipPosition({ x: 120, y: 60, width: 100, height: 100 }, areaPx, 1)).toEqual({ x: 120, y: 168 });
    expect(motifChipPosition({ x: 120, y: 100, width: 100, height: 345 }, areaPx, 1)).toEqual({ x: 120, y: 68 });
    expect(motifChipPosition({ x: 50, y: 60, width: 100, height: 390 }, areaPx, 1)).toEqual({ x: 102, y: 52 });
    expect(chipWidth("abc")).toBeCloseTo(38.1);
  });

  it("maps regions relative to the bounds and keeps marks at 2 × 4 px at least", () => {
    const motif = { x: 100, y: 100, width: 200, height: 100 };
    const bounds = { x: 1000, y: 500, width: 2000, height: 1000 };
    expect(markRect({ x: 2000, y: 1000, width: 200, height: 100 }, bounds, motif)).toEqual({ x: 200, y: 150, width: 20, height: 10 });
    expect(markRect({ x: 1000, y: 500, width: 1, height: 1 }, bounds, motif)).toEqual({ x: 100, y: 100, width: 2, height: 4 });
  });
});

describe("zooming the preview", () => {
  const centre = { x: 500, y: 400 };
  // A preview of 976 × 776 puts the area's centre at (500, 400), right of and below the rulers.
  const zoomAbout = (view: Viewport, deltaY: number, pointer: { x: number; y: number }) =>
    viewportReducer(view, { type: "zoom", deltaY, pointer }, printFrame(976, 776, area));

  it("zooms about the pointer and clamps to 0.2–40", () => {
    const v = zoomAbout({ scale: 2, panX: 0, panY: 0 }, -120, { x: 600, y: 400 });
    const k = 1.0018 ** 120;
    expect(v.scale).toBeCloseTo(2 * k);
    expect(v.panX).toBeCloseTo(100 * (1 - k));
    expect(v.panY).toBe(0);
    expect(zoomAbout({ scale: 40, panX: 5, panY: 5 }, -120, { x: 900, y: 900 })).toEqual({ scale: 40, panX: 5, panY: 5 });
    expect(zoomAbout({ scale: 0.2, panX: 0, panY: 0 }, 500, centre).scale).toBe(0.2);
  });
});

describe("the millimetre fields", () => {
  it.each<[string, number | null]>([
    ["250,5", 250.5],
    ["250.5", 250.5],
    [" 120 ", 120],
    ["5", 10],
    ["900", 400],
    ["0", null],
    ["-3", null],
    ["abc", null],
    ["", null],
    ["1,2,3", null],
  ])("width %j reads %s", (text, expected) => {
    expect(parseWidthMm(text, 300)).toBe(expected);
  });

  it.each<[string, number | null]>([
    ["12,5", 12.5],
    ["-4", 0],
    ["999", 400],
    ["x", null],
  ])("offset %j reads %s", (text, expected) => {
    expect(parseOffsetMm(text, 400)).toBe(expected);
  });
});

describe("previewCrop", () => {
  it.each<[string, { width: number; height: number }, { widthPx: number; heightPx: number }, { x: number; y: number; width: number; height: number }]>([
    ["a reduced preview of a large image", { width: 4096, height: 2048 }, { widthPx: 8192, heightPx: 4096 }, { x: 500, y: 250, width: 1000, height: 500 }],
    ["the original itself", { width: 8192, height: 4096 }, { widthPx: 8192, heightPx: 4096 }, { x: 1000, y: 500, width: 2000, height: 1000 }],
    ["an image not yet loaded", { width: 0, height: 0 }, { widthPx: 8192, heightPx: 4096 }, { x: 1000, y: 500, width: 2000, height: 1000 }],
  ])("scales the bounds for %s", (_what, natural, original, expected) => {
    expect(previewCrop({ x: 1000, y: 500, width: 2000, height: 1000 }, natural, original)).toEqual(expected);
  });
});
