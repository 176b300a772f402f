import { describe, expect, it } from "vitest";
import type { Brand, SocialTemplate } from "../../../../src/store";
import { colorWorlds, documentOverrides, documentPath, exportFileName, openedDocument, reelFileName, socialDocument, worldOf } from "../../../../src/views/social/model";
import { INITIAL_SOCIAL, socialReducer, templateOfPath } from "../../../../src/views/social/store";

const brand = (palettes: Brand["palettes"], collections: Brand["collections"] = []): Brand => ({ collections, garmentColors: [], palettes, fonts: [], logos: [] });
const ink = { name: "Tinte", hex: "#0b0b0a" };
const paper = { name: "Papier", hex: "#f4f1ea" };

const template = (over: Partial<SocialTemplate> = {}): SocialTemplate => ({
  id: "post-zitat",
  title: "Post",
  format: "post",
  size: { width: 1080, height: 1350 },
  background: { type: "solid", color: "#ffffff" },
  layers: [
    { type: "text", id: "zitat", slot: "zitat", rect: { x: 0, y: 0, width: 1, height: 1 }, fontFamily: "F", fontWeight: 400, sizePx: 10, minSizePx: 10, lineHeight: 1, letterSpacingEm: 0, color: "#000", align: "left", valign: "top", transform: "none", maxLines: 1, defaultText: "" },
  ],
  safeZones: [],
  gridCrop: null,
  previewUrl: null,
  ...over,
});

describe("colour worlds", () => {
  it.each<[string, Brand, Array<[string, string, string]>]>([
    ["paper and ink first, then the collections with the text of higher contrast", brand([{ id: "a", name: "A", colors: [paper, ink] }], [
      { id: "kern", name: "Kern", hex: "#1b2440" },
      { id: "messing", name: "Messing", hex: "#e8d9a0" },
    ]), [["paper", "#f4f1ea", "#0b0b0a"], ["ink", "#0b0b0a", "#f4f1ea"], ["kern", "#1b2440", "#f4f1ea"], ["messing", "#e8d9a0", "#0b0b0a"]]],
    ["finds the two colours in different palettes", brand([{ id: "a", name: "A", colors: [paper] }, { id: "b", name: "B", colors: [ink] }]), [["paper", "#f4f1ea", "#0b0b0a"], ["ink", "#0b0b0a", "#f4f1ea"]]],
    ["has no worlds without a valid Tinte", brand([{ id: "a", name: "A", colors: [paper, { name: "Tinte", hex: "schwarz" }] }]), []],
    ["skips a collection without a valid colour", brand([{ id: "a", name: "A", colors: [paper, ink] }], [{ id: "x", name: "X", hex: "#12" }]), [["paper", "#f4f1ea", "#0b0b0a"], ["ink", "#0b0b0a", "#f4f1ea"]]],
    // Grey #777 against white and black: equal enough contrast only for a colour exactly between,
    // so a Tinte and Papier of the same colour make every tie and Tinte wins it.
    ["gives a tie to Tinte", brand([{ id: "a", name: "A", colors: [{ name: "Papier", hex: "#808080" }, { name: "Tinte", hex: "#808080" }] }], [{ id: "g", name: "G", hex: "#ffffff" }]), [["paper", "#808080", "#808080"], ["ink", "#808080", "#808080"], ["g", "#ffffff", "#808080"]]],
  ])("%s", (_what, b, expected) => {
    expect(colorWorlds(b).map((w) => [w.id, w.bg, w.fg])).toEqual(expected);
  });
});

describe("file names", () => {
  it.each<[string | null, "png" | "jpeg", string]>([
    ["Sommer Drop", "jpeg", "sommer-drop_post-zitat_1080x1350.jpg"],
    ["Grüße aus Köln", "png", "gruesse-aus-koeln_post-zitat_1080x1350.png"],
    [null, "png", "projekt_post-zitat_1080x1350.png"],
    ["!!!", "jpeg", "projekt_post-zitat_1080x1350.jpg"],
  ])("names the export of %s as %s", (name, format, expected) => {
    expect(exportFileName(name, template(), format)).toBe(expected);
  });

  it("names the document and the reel", () => {
    expect(documentPath("story-drop")).toBe("Social/story-drop.social.json");
    expect(reelFileName("Sommer Drop")).toBe("sommer-drop_reel");
    expect(reelFileName(undefined)).toBe("reel_reel");
  });
});

describe("the stored document", () => {
  it("carries the world as overrides of the ground and of every text", () => {
    const world = { id: "ink", name: "Tinte", bg: "#0b0b0a", fg: "#f4f1ea" };
    const doc = socialDocument(template(), { texts: { zitat: "Hallo" }, images: { bild: null } }, world, "jpeg");
    expect(doc).toEqual({
      templateId: "post-zitat",
      format: "post",
      texts: { zitat: "Hallo" },
      images: { bild: null },
      colorOverrides: { background: "#0b0b0a", zitat: "#f4f1ea" },
      exportFormat: "jpeg",
    });
    expect(socialDocument(template(), { texts: {}, images: {} }, null, "png").colorOverrides).toEqual({});
  });
});

describe("a document read back", () => {
  const worlds = colorWorlds(brand([{ id: "a", name: "A", colors: [paper, ink] }], [{ id: "kern", name: "Kern", hex: "#1B2440" }]));

  it("keeps its world, its overrides and its export format, and fills what an older file lacks", () => {
    const tpl = template();
    const kern = worlds.find((w) => w.id === "kern")!;
    const stored = { ...socialDocument(tpl, { texts: { zitat: "Hallo" }, images: {} }, kern, "png"), colorOverrides: { background: "#1b2440", zitat: "#f4f1ea" } };
    const opened = openedDocument(tpl, stored);
    expect(opened).toEqual(stored);
    expect(worldOf(opened.colorOverrides, worlds)?.id).toBe("kern");
    expect(openedDocument(tpl, { texts: { zitat: "x" } } as never)).toEqual({ templateId: "post-zitat", format: "post", texts: { zitat: "x" }, images: {}, colorOverrides: {}, exportFormat: "jpeg" });
    expect(worldOf(documentOverrides(tpl, null), worlds)).toBeNull();
    expect(worldOf({ background: "#123456" }, worlds)).toBeNull();
  });

  it("names the template of a stored path", () => {
    expect(templateOfPath(documentPath("post-zitat"))).toBe("post-zitat");
    expect(templateOfPath("Mockups/a.mockup.json")).toBeNull();
  });
});

describe("the social view's session", () => {
  it("drops the steps of an export whose run was left behind", () => {
    let s = socialReducer(INITIAL_SOCIAL, { type: "exportStart", total: 2 });
    const first = s.exportRun;
    s = socialReducer(s, { type: "exportStep", run: first, state: { kind: "running", done: 1, total: 2 } });
    expect(s.exportState).toEqual({ kind: "running", done: 1, total: 2 });
    s = socialReducer(s, { type: "idle" });
    s = socialReducer(s, { type: "exportStep", run: first, state: { kind: "done", files: [] } });
    expect(s.exportState).toEqual({ kind: "idle" });
  });

  it("shows only the last run: a single export finishing during Alle does not count for it", () => {
    const file = (name: string) => ({ id: name, name, displayPath: name, size: 1, mime: "image/jpeg", url: null, source: "export" as const });
    let s = socialReducer(INITIAL_SOCIAL, { type: "exportStart", total: 1 });
    const single = s.exportRun;
    s = socialReducer(s, { type: "format", format: "all" });
    s = socialReducer(s, { type: "exportStart", total: 3 });
    const all = s.exportRun;
    s = socialReducer(s, { type: "exportStep", run: all, state: { kind: "running", done: 1, total: 3 } });
    s = socialReducer(s, { type: "exportStep", run: single, state: { kind: "done", files: [file("post.jpg")] } });
    expect(s.exportState).toEqual({ kind: "running", done: 1, total: 3 });
    s = socialReducer(s, { type: "exportStep", run: all, state: { kind: "done", files: ["a", "b", "c"].map(file) } });
    s = socialReducer(s, { type: "exportStep", run: single, state: { kind: "error", message: "spät" } });
    expect(s.exportState.kind === "done" && s.exportState.files.length).toBe(3);
  });

  it("switches to the format of a template chosen from another one, but not away from Alle", () => {
    const story = template({ id: "story-a", format: "story" });
    expect(socialReducer(INITIAL_SOCIAL, { type: "template", template: story })).toMatchObject({ format: "story", chosen: { story: "story-a" } });
    expect(socialReducer({ ...INITIAL_SOCIAL, format: "all" }, { type: "template", template: story }).format).toBe("all");
  });
});
