import { describe, expect, it } from "vitest";
import type { SocialLayer, SocialTemplate } from "../../../../src/store";
import { addGrain, drawSocial, encodeSocial, measureWith, type Ctx2D } from "../../../../src/views/social/draw";
import {
  backdropColors,
  fitImage,
  fitResolution,
  layoutSocial,
  parseColor,
  type LayoutEnv,
  type PlacedFill,
  type PlacedLayer,
  type SocialLayout,
} from "../../../../src/views/social/layout";
import { ellipsize, fitText, graphemes, segmentWords, wrapText, type Measure } from "../../../../src/views/social/text";

// Every grapheme is half as wide as the size: widths are easy to reckon in the cases below.
const mono = (size = 2): Measure => (t) => graphemes(t).length * size * 0.5;

describe("breaking and wrapping", () => {
  it.each<[string, string, number, string[], boolean]>([
    ["breaks right after a hyphen between words", "Sommer-Drop 2026", 8, ["Sommer-", "Drop", "2026"], false],
    ["never breaks a hyphen between digits", "12-14 Uhr", 5, ["12-14", "Uhr"], false],
    ["ends a line at a soft hyphen with a visible dash", "Zusammen\u00ADarbeit", 10, ["Zusammen-", "arbeit"], false],
    ["keeps a soft hyphen out of a line that holds the whole word", "Zusammen\u00ADarbeit", 20, ["Zusammenarbeit"], false],
    ["does not break at a no-break space", "10\u00A0km weit", 5, ["10\u00A0km", "weit"], false],
    ["breaks an overlong word by graphemes", "Donaudampfschiff", 5, ["Donau", "dampf", "schif", "f"], true],
    ["keeps combining marks with their letter", "e\u0301e\u0301e\u0301", 2, ["e\u0301e\u0301", "e\u0301"], true],
    ["keeps empty paragraphs as empty lines", "Eins\n\nZwei", 10, ["Eins", "", "Zwei"], false],
    ["gives no lines for blank text", "   ", 10, [], false],
  ])("%s", (_what, text, width, lines, broke) => {
    const wrap = wrapText(text, width, mono());
    expect(wrap.lines).toEqual(lines);
    expect(wrap.brokeWord).toBe(broke);
  });

  it("joins the tokens of a dash run to the next word only when it is not a number", () => {
    expect(segmentWords("rot/blau 12-14").map((t) => [t.text, t.join])).toEqual([
      ["rot/", "after"],
      ["blau", "space"],
      ["12-14", ""],
    ]);
  });

  it.each<[string, string, number, string]>([
    ["cuts at the last blank and drops trailing punctuation", "Das ist, ein Satz", 9, "Das ist…"],
    ["removes graphemes from a single word", "Donaudampfschiff", 6, "Donau…"],
    ["gives the ellipsis alone for an empty line", " ,;", 4, "…"],
  ])("ellipsizing %s", (_what, line, width, expected) => {
    expect(ellipsize(line, width, mono())).toBe(expected);
  });
});

describe("fitting a text", () => {
  const limits = { sizePx: 40, minSizePx: 10, maxLines: 2, lineHeight: 1, width: 100, height: 100 };
  const at = (size: number) => mono(size);

  it("uses the largest size when it fits", () => {
    const fit = fitText("kurz", limits, at);
    expect(fit.sizePx).toBe(40);
    expect(fit.tried).toEqual([40]);
  });

  it("finds the largest fitting size between the bounds", () => {
    // 20 graphemes: one line needs size ≤ 10; two lines of 10 and 9 need size ≤ 20.
    const fit = fitText("abcdefghij klmnopqrs", limits, at);
    expect(fit.sizePx).toBe(20);
    expect(fit.lines).toEqual(["abcdefghij", "klmnopqrs"]);
    expect(fit.truncated).toBe(false);
  });

  it("keeps two lines with an ellipsis when three are needed at the smallest size", () => {
    const fit = fitText("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp qqqq rrrr ssss tttt uuuu vvvv wwww xxxx", { ...limits, minSizePx: 10 }, at);
    expect(fit.sizePx).toBe(10);
    expect(fit.lines).toHaveLength(2);
    expect(fit.lines[1]!.endsWith("…")).toBe(true);
    expect(fit.truncated).toBe(true);
  });

  it("keeps a word broken at the smallest size without truncating it", () => {
    const fit = fitText("Donaudampfschifffahrt", { ...limits, maxLines: 3, width: 50 }, at);
    expect(fit.sizePx).toBe(10);
    expect(fit.brokeWord).toBe(true);
    expect(fit.truncated).toBe(false);
    expect(fit.lines).toEqual(["Donaudampf", "schifffahr", "t"]);
  });

  it("tries at most ceil(log2(sizePx - minSizePx)) + 2 sizes for 160 characters", () => {
    const text = "Wir feiern den Sommer mit einem Drop, der nach Meer und Asphalt riecht: neue Motive, neue Farben, und ein Abend im Hof mit Musik bis spät in die Nacht!!";
    expect(text.length).toBeGreaterThanOrEqual(150);
    const long = (text + " Ende.").slice(0, 160);
    const s = { sizePx: 120, minSizePx: 20, maxLines: 6, lineHeight: 1.1, width: 900, height: 500 };
    const fit = fitText(long, s, (size) => mono(size));
    expect(fit.tried.length).toBeLessThanOrEqual(Math.ceil(Math.log2(s.sizePx - s.minSizePx)) + 2);
    expect(new Set(fit.tried).size).toBe(fit.tried.length);
  });
});

describe("image fit", () => {
  it.each<[string, Parameters<typeof fitImage>, ReturnType<typeof fitImage>]>([
    ["contains centred", [{ width: 200, height: 100 }, { x: 0, y: 0, width: 100, height: 100 }, null, "contain"], { src: { x: 0, y: 0, width: 200, height: 100 }, dst: { x: 0, y: 25, width: 100, height: 50 }, scale: 0.5 }],
    ["covers around the focal point", [{ width: 200, height: 100 }, { x: 0, y: 0, width: 100, height: 100 }, { x: 150, y: 50 }, "cover"], { src: { x: 100, y: 0, width: 100, height: 100 }, dst: { x: 0, y: 0, width: 100, height: 100 }, scale: 1 }],
    ["clamps the window at the edge", [{ width: 200, height: 100 }, { x: 0, y: 0, width: 100, height: 100 }, { x: 199, y: 0 }, "cover"], { src: { x: 100, y: 0, width: 100, height: 100 }, dst: { x: 0, y: 0, width: 100, height: 100 }, scale: 1 }],
    ["takes the centre for a non-finite focal point", [{ width: 200, height: 100 }, { x: 0, y: 0, width: 100, height: 100 }, { x: NaN, y: 0 }, "cover"], { src: { x: 50, y: 0, width: 100, height: 100 }, dst: { x: 0, y: 0, width: 100, height: 100 }, scale: 1 }],
    ["gives nothing for an empty image", [{ width: 0, height: 100 }, { x: 0, y: 0, width: 100, height: 100 }, null, "cover"], null],
  ])("%s", (_what, args, expected) => {
    expect(fitImage(...args)).toEqual(expected);
  });

  it("reports the pixels a crop lacks", () => {
    const fit = fitImage({ width: 800, height: 800 }, { x: 0, y: 0, width: 1080, height: 1080 }, null, "cover")!;
    expect(fitResolution(fit)).toMatchObject({ availablePx: 800, neededPx: 1080, sufficient: false });
  });
});

const text = (over: Partial<Extract<SocialLayer, { type: "text" }>> = {}): SocialLayer => ({
  type: "text",
  id: "t",
  slot: "titel",
  rect: { x: 100, y: 400, width: 880, height: 200 },
  fontFamily: "Anybody",
  fontWeight: 800,
  sizePx: 60,
  minSizePx: 30,
  lineHeight: 1,
  letterSpacingEm: 0,
  color: "#ffffff",
  align: "left",
  valign: "top",
  transform: "none",
  maxLines: 2,
  defaultText: "Hallo",
  ...over,
});

function template(layers: SocialLayer[], over: Partial<SocialTemplate> = {}): SocialTemplate {
  return {
    id: "post-a",
    title: "Post A",
    format: "post",
    size: { width: 1080, height: 1350 },
    background: { type: "solid", color: "#000000" },
    layers,
    safeZones: [],
    gridCrop: null,
    previewUrl: null,
    ...over,
  };
}

const env = (over: Partial<LayoutEnv> = {}): LayoutEnv => ({
  measureFor: () => (t, size) => graphemes(t).length * size * 0.5,
  assetUrl: (p) => `pvasset://localhost/${p}`,
  logoUrl: () => null,
  imageSize: () => ({ width: 2000, height: 2000 }),
  ...over,
});

const emptyDoc = { texts: {}, images: {}, colorOverrides: {} };

describe("what lies under a text", () => {
  const bounds = { x: 100, y: 100, width: 100, height: 50 };
  const shape = (fill: PlacedFill, opacity: number, rect = { x: 0, y: 0, width: 500, height: 500 }): PlacedLayer => ({ type: "shape", id: "s", rect, fill, radiusPx: 0, opacity });
  const black: PlacedFill = { type: "solid", color: "#000000" };
  const white: PlacedFill = { type: "solid", color: "#ffffff" };
  const hexes = (list: ReturnType<typeof backdropColors>) => list?.map((c) => [Math.round(c.r), Math.round(c.g), Math.round(c.b)]) ?? null;

  it.each<[string, PlacedLayer[], PlacedFill, number[][] | null]>([
    ["the background when nothing overlaps", [], black, [[0, 0, 0]]],
    ["unknown on a photo", [{ type: "image", id: "i", slot: "bild", rect: { x: 0, y: 0, width: 500, height: 500 }, fit: "cover", radiusPx: 0, url: "u", crop: null }], black, null],
    ["an empty image slot is no backdrop", [{ type: "image", id: "i", slot: "bild", rect: { x: 0, y: 0, width: 500, height: 500 }, fit: "cover", radiusPx: 0, url: null, crop: null }], black, [[0, 0, 0]]],
    ["only the colour of an opaque covering shape", [shape(white, 1)], black, [[255, 255, 255]]],
    ["the mix of a translucent shape over the ground", [shape(white, 0.5)], black, [[128, 128, 128]]],
    ["a partly covering shape and the ground beside it", [shape(white, 1, { x: 0, y: 0, width: 150, height: 500 })], black, [[255, 255, 255], [0, 0, 0]]],
    ["unknown for a shape with an image fill", [shape({ type: "image", url: "u", fit: "cover", crop: null }, 1)], black, null],
    ["unknown for an image background", [], { type: "image", url: "u", fit: "cover", crop: null }, null],
  ])("%s", (_what, layers, background, expected) => {
    expect(hexes(backdropColors(layers, layers.length, bounds, background))).toEqual(expected);
  });

  it("raises no contrast warning on a photo, and one against the covering shape", () => {
    const photo: SocialLayer = { type: "image", id: "i", slot: "bild", rect: { x: 0, y: 0, width: 1080, height: 1350 }, fit: "cover", radiusPx: 0, required: false };
    const doc = { ...emptyDoc, images: { bild: { relPath: "Motive/a.jpg", focal: { x: 1000, y: 1000 } } } };
    expect(layoutSocial(template([photo, text({ color: "#222222" })]), doc, env()).warnings).toEqual([]);
    const plate: SocialLayer = { type: "shape", id: "plate", rect: { x: 0, y: 300, width: 1080, height: 400 }, fill: { type: "solid", color: "#333333" }, radiusPx: 0, opacity: 1 };
    const kinds = layoutSocial(template([photo, plate, text({ color: "#222222" })]), doc, env()).warnings.map((w) => w.kind);
    expect(kinds).toEqual(["lowContrast"]);
  });
});

describe("layout warnings", () => {
  it.each<[string, number, number, number | null]>([
    ["24 px on 1080 px", 1080, 24, 28],
    ["28 px on 1080 px", 1080, 28, null],
    ["40 px on 2160 px", 2160, 40, 56],
    ["56 px on 2160 px", 2160, 56, null],
  ])("small text: %s", (_what, width, size, minPx) => {
    const t = template([text({ sizePx: size, minSizePx: size, defaultText: "Hi" })], { size: { width, height: 1350 } });
    const warning = layoutSocial(t, emptyDoc, env()).warnings.find((w) => w.kind === "smallText");
    expect(warning ? warning : null).toEqual(minPx === null ? null : { kind: "smallText", layerId: "t", sizePx: size, minPx });
  });

  it.each<[string, { x: number; y: number; width: number; height: number }, number, object[]]>([
    ["a line box 30 px into a top zone", { x: 0, y: 0, width: 1080, height: 270 }, 240, [{ kind: "textInZone", layerId: "t", side: "top", overlapPx: 30 }]],
    ["a line box 20 px into a bottom zone", { x: 0, y: 1080, width: 1080, height: 270 }, 1040, [{ kind: "textInZone", layerId: "t", side: "bottom", overlapPx: 20 }]],
    ["a line box 12 px into a left zone", { x: 0, y: 0, width: 112, height: 1350 }, 600, [{ kind: "textInZone", layerId: "t", side: "left", overlapPx: 12 }]],
    ["a line box clear of the zone", { x: 0, y: 0, width: 1080, height: 270 }, 270, []],
  ])("zone depth: %s", (_what, zone, top, expected) => {
    const t = template([text({ rect: { x: 100, y: top, width: 880, height: 60 }, color: "#ffffff" })], { safeZones: [zone] });
    expect(layoutSocial(t, emptyDoc, env()).warnings).toEqual(expected);
  });

  it("merges the line boxes of one text into one warning per side with the deepest depth", () => {
    const t = template([text({ rect: { x: 100, y: 200, width: 100, height: 200 }, sizePx: 50, minSizePx: 50, maxLines: 3, defaultText: "eins zwei" })], {
      safeZones: [{ x: 0, y: 0, width: 1080, height: 270 }],
    });
    // Two lines of 50 px from y 200: both reach into the zone, the first deeper (70 px).
    expect(layoutSocial(t, emptyDoc, env()).warnings).toEqual([{ kind: "textInZone", layerId: "t", side: "top", overlapPx: 70 }]);
  });

  it("lists warnings in layer order and each kind in its place", () => {
    const t = template(
      [
        { type: "image", id: "pic", slot: "bild", rect: { x: 0, y: 0, width: 1080, height: 1350 }, fit: "cover", radiusPx: 0, required: true },
        { type: "image", id: "pic2", slot: "bild", rect: { x: 0, y: 0, width: 10, height: 10 }, fit: "cover", radiusPx: 0, required: true },
        text({ sizePx: 20, minSizePx: 20, maxLines: 1, rect: { x: 0, y: 0, width: 100, height: 20 }, defaultText: "viel zu langer Text hier", color: "#111111" }),
        text({ id: "t2", sizePx: 40, minSizePx: 40, defaultText: "x" }),
      ],
      { safeZones: [{ x: 0, y: 0, width: 1080, height: 100 }] },
    );
    const kinds = layoutSocial(t, emptyDoc, env({ isFontAvailable: () => false })).warnings.map((w) => w.kind);
    expect(kinds).toEqual(["missingRequiredImage", "fontMissing", "textTruncated", "smallText", "lowContrast", "textInZone"]);
  });

  it("takes colour overrides for the ground, solid shapes and texts, not for gradients", () => {
    const t = template([
      { type: "shape", id: "s1", rect: { x: 0, y: 0, width: 10, height: 10 }, fill: { type: "solid", color: "#000000" }, radiusPx: 0, opacity: 1 },
      { type: "shape", id: "s2", rect: { x: 0, y: 0, width: 10, height: 10 }, fill: { type: "linearGradient", angleDeg: 0, stops: [{ at: 0, color: "#000000" }] }, radiusPx: 0, opacity: 1 },
      text(),
    ]);
    const layout = layoutSocial(t, { ...emptyDoc, colorOverrides: { background: "#ff0000", s1: "#00ff00", s2: "#0000ff", t: "#123456" } }, env());
    expect(layout.background).toEqual({ type: "solid", color: "#ff0000" });
    expect(layout.layers.map((l) => (l.type === "shape" ? l.fill : l.type === "text" ? l.color : null))).toEqual([
      { type: "solid", color: "#00ff00" },
      { type: "linearGradient", angleDeg: 0, stops: [{ at: 0, color: "#000000" }] },
      "#123456",
    ]);
  });

  it.each<[string, ReturnType<typeof parseColor>]>([
    ["#fff", { r: 255, g: 255, b: 255, a: 1 }],
    ["0008", { r: 0, g: 0, b: 0, a: 136 / 255 }],
    ["#11223380", { r: 17, g: 34, b: 51, a: 128 / 255 }],
    ["#12345", null],
    ["rot", null],
  ])("reads the colour %s", (input, expected) => {
    expect(parseColor(input)).toEqual(expected);
  });
});

describe("drawing", () => {
  it("adds the same grain for the same seed and leaves alpha alone", () => {
    const base = () => new Uint8ClampedArray(Array.from({ length: 64 }, (_, i) => (i % 4 === 3 ? 200 : 128)));
    const a = base();
    const b = base();
    const c = base();
    addGrain(a, 0.1, 42);
    addGrain(b, 0.1, 42);
    addGrain(c, 0.1, 43);
    expect([...a]).toEqual([...b]);
    expect([...a]).not.toEqual([...c]);
    expect(a.filter((_, i) => i % 4 === 3).every((v) => v === 200)).toBe(true);
    expect(a.some((v, i) => i % 4 !== 3 && v !== 128)).toBe(true);
    const seedAsUnsigned = base();
    addGrain(seedAsUnsigned, 0.1, 42 - 2 ** 32);
    expect([...seedAsUnsigned]).toEqual([...a]);
  });

  // A surface that records what is drawn on it.
  function fakeSurface() {
    const ops: string[] = [];
    const ctx = new Proxy({} as Record<string, unknown>, {
      get(target, key: string) {
        if (key in target) return target[key];
        return (...args: unknown[]) => {
          ops.push(`${key}(${args.join(",")})`);
          if (key === "createLinearGradient") return { addColorStop: () => {} };
          if (key === "getImageData") return { data: new Uint8ClampedArray(Number(args[2]) * Number(args[3]) * 4) };
          return undefined;
        };
      },
      set(target, key: string, value) {
        target[key] = value;
        ops.push(`${key}=${value}`);
        return true;
      },
    }) as unknown as Ctx2D;
    const encoded: Array<[string, number | undefined]> = [];
    return {
      ops,
      encoded,
      factory: () => ({
        context: ctx,
        encode: async (mime: string, quality?: number) => {
          encoded.push([mime, quality]);
          return new Blob([new Uint8Array([1, 2, 3])]);
        },
      }),
    };
  }

  const clear: SocialLayout = { size: { width: 10, height: 20 }, background: { type: "solid", color: "#00000000" }, layers: [], warnings: [] };

  it.each<["png" | "jpeg", string, number | undefined, boolean]>([
    ["jpeg", "image/jpeg", 0.9, true],
    ["png", "image/png", undefined, false],
  ])("encodes %s on the right ground", async (format, mime, quality, white) => {
    const s = fakeSurface();
    const bytes = await encodeSocial(clear, new Map(), { format }, s.factory);
    expect([...bytes]).toEqual([1, 2, 3]);
    expect(s.encoded).toEqual([[mime, quality]]);
    const behind = s.ops.indexOf("globalCompositeOperation=destination-over");
    expect(behind >= 0).toBe(white);
    if (white) expect(s.ops.slice(behind)).toEqual(expect.arrayContaining(["fillStyle=#ffffff", "fillRect(0,0,10,20)"]));
    // The ground is drawn first, the white goes behind it afterwards.
    if (white) expect(s.ops.indexOf("clearRect(0,0,10,20)")).toBeLessThan(behind);
  });

  it("fails without a 2D context and without encoded bytes", async () => {
    await expect(encodeSocial(clear, new Map(), { format: "png" }, () => ({ context: null, encode: async () => null }))).rejects.toThrow("No 2D context available");
    const s = fakeSurface();
    await expect(encodeSocial(clear, new Map(), { format: "png" }, () => ({ ...s.factory(), encode: async () => null }))).rejects.toThrow("Image could not be encoded");
  });
  it("lays the grain over the pixels the surface has, also when drawn smaller than the template", () => {
    const grained: SocialLayout = { ...clear, size: { width: 1080, height: 1350 }, layers: [{ type: "grain", id: "korn", opacity: 0.06, seed: 7 }] };
    for (const [scale, read] of [
      [1, "getImageData(0,0,1080,1350)"],
      [0.4, "getImageData(0,0,432,540)"],
    ] as const) {
      const s = fakeSurface();
      const ctx = s.factory().context;
      drawSocial(ctx, grained, new Map(), scale);
      expect(s.ops.filter((op) => op.startsWith("getImageData"))).toEqual([read]);
    }
  });

  it("measures each run once, in the font asked for", () => {
    const calls: string[] = [];
    const ctx = { font: "", letterSpacing: "0px", measureText: (text: string) => (calls.push(`${ctx.font}|${text}`), { width: text.length * parseFloat(ctx.font.split(" ")[1]!) }) };
    const measure = measureWith(ctx as unknown as Ctx2D);
    const bold = measure({ fontFamily: "Eins", fontWeight: 700, letterSpacingEm: 0 });
    const light = measure({ fontFamily: "Zwei", fontWeight: 300, letterSpacingEm: 0.1 });
    const widths = [bold("Meer", 10), light("Meer", 10), bold("Meer", 20), bold("Meer", 10), light("Meer", 10)];
    expect(widths).toEqual([40, 40, 80, 40, 40]);
    expect(calls).toEqual(['700 10px "Eins", sans-serif|Meer', '300 10px "Zwei", sans-serif|Meer', '700 20px "Eins", sans-serif|Meer']);
    expect(ctx.letterSpacing).toBe("0px");
  });
});
