import { describe, expect, it } from "vitest";
import type { FileHandleInfo, MockupTemplate } from "../../../../src/store";
import { backdrops } from "../../../../src/views/mockup/model";
import { INITIAL_MOCKUP, mockupDocument, mockupReducer, restoredFrom, type Design, type MockupAction, type MockupViewState } from "../../../../src/views/mockup/store";

const handle = (name: string): FileHandleInfo => ({ id: name, name, displayPath: `~/${name}`, size: 1, mime: "image/png", url: `http://pvfile.localhost/${name}`, source: "project" });
const design = (name: string): Design => ({ handle: handle(name), url: `http://pvfile.localhost/${name}`, relPath: `Motive/${name}` });
const template = (id: string, product: "tee" | "hoodie", view: "front" | "back"): MockupTemplate =>
  ({ id, title: id, product, view, printProfileId: "p", variants: [] }) as unknown as MockupTemplate;
const analysis = { transparentShare: 0.4, luminances: [0.5], aspect: 1 };
const run = (actions: MockupAction[], from: MockupViewState = INITIAL_MOCKUP) => actions.reduce(mockupReducer, from);

describe("the mockup view's session", () => {
  it.each<[string, MockupAction[], Partial<MockupViewState>]>([
    ["an analysis of the motif asked for is kept", [{ type: "design", design: design("a.png") }, { type: "analysis", generation: 1, analysis }], { analysis }],
    [
      "a late analysis of an older motif is dropped",
      [{ type: "design", design: design("a.png") }, { type: "design", design: design("b.png") }, { type: "analysis", generation: 1, analysis }],
      { analysis: null, designGeneration: 2 },
    ],
    [
      "the profile places the motif until the user does",
      [{ type: "profilePlacement", widthMm: 172, offsetTopMm: 56 }, { type: "place", placement: { widthMm: 150 } }, { type: "profilePlacement", widthMm: 300, offsetTopMm: 60 }],
      { placement: { widthMm: 150, offsetTopMm: 56, offsetCenterMm: 0 }, placementTouched: true },
    ],
    [
      "another template lets the profile place it again, the same one does not",
      [{ type: "template", templateId: "tee-front" }, { type: "place", placement: { widthMm: 150 } }, { type: "template", templateId: "tee-front" }],
      { placementTouched: true },
    ],
    [
      "the steps of a left export are dropped",
      [{ type: "exportStart", total: 2 }, { type: "idle" }, { type: "exportStep", generation: 1, state: { kind: "done", files: [] } }],
      { exportState: { kind: "idle" } },
    ],
  ])("%s", (_what, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });

  it("restores every choice of a stored document and writes the same document back", () => {
    const templates = [template("tee-front", "tee", "front"), template("hoodie-back", "hoodie", "back")];
    const brand = { palettes: [{ id: "a", name: "A", colors: [{ name: "Papier", hex: "#F4F1EA" }] }], collections: [], garmentColors: [], fonts: [], logos: [] };
    const stored = {
      templateId: "hoodie-back",
      colorId: "navy",
      design: { relPath: "Motive/a.png" },
      placement: { widthMm: 200, offsetTopMm: 80, offsetCenterMm: 10 },
      background: { kind: "color" as const, hex: "#f4f1ea" },
      exportSizePx: { width: 1080, height: 1920 },
    };
    const restored = restoredFrom(stored, templates, (tpl) => backdrops(brand as never, tpl), design("a.png"));
    expect(restored).not.toBeNull();
    const state = run([{ type: "restore", restored: restored! }]);
    expect(state).toMatchObject({ product: "hoodie", viewSide: "back", colorChoice: "navy", stageId: "paper", sizeKey: "story", placementTouched: true });
    expect(mockupDocument(state, templates[1]!, state.colorChoice, { kind: "color", hex: "#f4f1ea" })).toEqual(stored);
    expect(restoredFrom({ ...stored, templateId: "gone" }, templates, () => [], null)).toBeNull();
  });

  it("has no document to write without a motif stored in the project", () => {
    const tpl = template("tee-front", "tee", "front");
    expect(mockupDocument(INITIAL_MOCKUP, tpl, "schwarz", { kind: "transparent" })).toBeNull();
    expect(mockupDocument({ ...INITIAL_MOCKUP, design: { ...design("a.png"), relPath: null } }, tpl, "schwarz", { kind: "transparent" })).toBeNull();
  });
});
