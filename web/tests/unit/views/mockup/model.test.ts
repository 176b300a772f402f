import { describe, expect, it } from "vitest";
import { analysePixels, documentPath, exportName, lowContrastShare, parseMm, profilePlacement, sampleSize, stageSurround } from "../../../../src/views/mockup/model";

describe("the untouched placement", () => {
  it.each<[string, { width: number; height: number }, number, number | null, { widthMm: number; offsetTopMm: number }]>([
    ["follows the motif's aspect on 300 × 400 mm", { width: 300, height: 400 }, 280, 0.5, { widthMm: 172, offsetTopMm: 56 }],
    ["takes the default width before the analysis", { width: 300, height: 400 }, 280, null, { widthMm: 280, offsetTopMm: 56 }],
    ["caps the top at 60 mm", { width: 330, height: 450 }, 300, 2, { widthMm: 300, offsetTopMm: 60 }],
    ["never goes below 20 mm", { width: 300, height: 400 }, 280, 0.01, { widthMm: 20, offsetTopMm: 56 }],
  ])("%s", (_what, area, defaultWidthMm, aspect, expected) => {
    expect(profilePlacement({ printAreaMm: area, defaultWidthMm }, aspect)).toEqual(expected);
  });
});

describe("names", () => {
  it.each<[string | null, string | undefined, string, string]>([
    ["Grüße Ä.png", "tee", "schwarz", "gruesse-ae_tee-schwarz_mockup.png"],
    ["Motiv.final.png", "hoodie", "navy", "motiv-final_hoodie-navy_mockup.png"],
    [null, undefined, "weiss", "mockup_tee-weiss_mockup.png"],
  ])("exports %s as %s", (name, product, colorId, expected) => {
    expect(exportName(name, { product: product as "tee" }, colorId)).toBe(expected);
  });

  it.each<[string, string]>([
    ["Grüße Ä.png", "Mockups/gruesse-ae-png.mockup.json"],
    ["Motiv.png", "Mockups/motiv-png.mockup.json"],
  ])("stores the document of %s under %s", (name, expected) => {
    expect(documentPath(name)).toBe(expected);
  });
});

describe("the design analysis", () => {
  it("samples at most 64 px and counts transparency and luminance", () => {
    expect(sampleSize(4000, 1000)).toEqual({ width: 64, height: 16 });
    expect(sampleSize(10, 3000)).toEqual({ width: 1, height: 64 });
    const data = new Uint8ClampedArray([255, 255, 255, 255, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 255]);
    const a = analysePixels(data, 4, 1, 2);
    expect(a.transparentShare).toBe(0.5);
    expect(a.luminances.map((l) => Math.round(l * 100) / 100)).toEqual([1, 0, 0]);
    expect(lowContrastShare(a, "#000000")).toBeCloseTo(2 / 3);
    expect(lowContrastShare({ luminances: [], transparentShare: 1, aspect: 1 }, "#000000")).toBe(0);
  });
});

describe("view helpers", () => {
  it.each<["light" | "mid" | "dark", string, string]>([
    ["dark", "#0b0b0a", "mittel"],
    ["dark", "#f2f1ec", "dunkel"],
    ["light", "#0b0b0a", "hell"],
    ["mid", "#f2f1ec", "mittel"],
  ])("shows a %s surround around %s as %s", (tone, hex, word) => {
    expect(stageSurround(tone, hex)).toBe(word);
  });

  it.each<[string, number | null]>([
    ["22,5", 22.5],
    ["900", 340],
    ["-4", 20],
    ["abc", null],
    ["", null],
  ])("reads %s as %s", (text, expected) => {
    expect(parseMm(text, 20, 340)).toBe(expected);
  });
});
