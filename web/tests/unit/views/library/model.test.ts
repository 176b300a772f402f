import { describe, expect, it } from "vitest";
import {
  buildQuery,
  checkedPeriod,
  DAY_MS,
  EMPTY_SELECTION,
  entryLook,
  gridLayout,
  noMatchList,
  pagesToLoad,
  periodCutoff,
  removeChipValue,
  selectionReducer,
  setListValue,
  splitBulkTags,
  type Filters,
  type Selection,
} from "../../../../src/views/library/model";
import { texts } from "../../../../src/texts";

describe("grid layout", () => {
  it.each([
    ["the 1000 px example in normal density", 1000, "grid", "normal", { columns: 6, cellWidth: 148, imageHeight: 111, rowHeight: 163, rowGap: 16 }],
    ["compact density packs more columns", 1000, "grid", "compact", { columns: 7, cellWidth: 124, imageHeight: 93, rowHeight: 145, rowGap: 16 }],
    ["large density fewer", 1000, "grid", "large", { columns: 5, cellWidth: 180, imageHeight: 135, rowHeight: 187, rowGap: 16 }],
    ["a narrow area keeps one column", 100, "grid", "normal", { columns: 1, cellWidth: 68, imageHeight: 51, rowHeight: 103, rowGap: 16 }],
    ["list mode is one column of 36 px rows without gaps", 1000, "list", "normal", { columns: 1, rowHeight: 36, rowGap: 0 }],
  ] as const)("%s", (_what, width, mode, density, expected) => {
    expect(gridLayout(width, mode, density, 1000)).toMatchObject(expected);
  });

  it("counts rows up to the last partial one", () => {
    expect(gridLayout(1000, "grid", "normal", 13).rows).toBe(3);
    expect(gridLayout(1000, "grid", "normal", 0).rows).toBe(0);
  });
});

describe("pagesToLoad", () => {
  it.each([
    ["the top of the list", 0, 10, 6, 10_000, [0]],
    ["rows ending on the last index of page 0", 0, 32, 6, 10_000, [0]],
    ["one row further reaches page 1", 0, 33, 6, 10_000, [0, 1]],
    ["rows just inside page 0", 0, 32, 6, 198, [0]],
    ["rows across the border of pages 0 and 1", 30, 35, 6, 10_000, [0, 1]],
    ["index 450 alone asks for page 2 and page 0", 75, 75, 6, 10_000, [0, 2]],
    ["index 450 with rows from page 1", 60, 75, 6, 10_000, [0, 1, 2]],
    ["far down a list of 100,000", 16_000, 16_040, 6, 100_000, [0, 480, 481]],
    ["the last row of a list cut at total", 16_666, 16_666, 6, 100_000, [0, 499]],
    ["an empty list", 0, 0, 6, 0, [0]],
  ])("%s", (_what, first, last, columns, total, expected) => {
    expect(pagesToLoad(first, last, columns, total)).toEqual(expected);
  });
});

describe("query building", () => {
  const base: Filters = { sort: "nameAsc" };
  it.each<[string, Filters, string, string | null, object]>([
    ["sort alone", base, "", null, { sort: "nameAsc" }],
    ["trimmed text, blank text left out", base, "  herbst ", null, { sort: "nameAsc", text: "herbst" }],
    ["blank text left out", base, "   ", null, { sort: "nameAsc" }],
    ["project from the route", base, "", "p1", { sort: "nameAsc", projectId: "p1" }],
    ["a list emptied by checkboxes stays empty", setListValue(setListValue(base, "kinds", "image", true), "kinds", "image", false), "", null, { sort: "nameAsc", kinds: [] }],
    ["a list emptied by its chip is left out", removeChipValue(setListValue(base, "tags", "druck", true), "tags", "druck"), "", null, { sort: "nameAsc" }],
    ["a chip removes one value of several", removeChipValue({ ...base, tags: ["a", "b"] }, "tags", "a"), "", null, { sort: "nameAsc", tags: ["b"] }],
  ])("%s", (_what, filters, text, project, expected) => {
    expect(buildQuery(filters, text, project)).toStrictEqual(expected);
  });
});

describe("selection", () => {
  const ids = (n: number) => (i: number) => (i < n ? `e${i}` : null);
  const run = (steps: Array<Parameters<typeof selectionReducer>[1]>, from: Selection = EMPTY_SELECTION) => steps.reduce(selectionReducer, from);
  const click = (index: number, mod: { shift?: boolean; ctrl?: boolean } = {}) =>
    ({ type: "click", index, shift: !!mod.shift, ctrl: !!mod.ctrl, idAt: ids(100) }) as const;

  it("shift-click after a plain click selects the range; ctrl-click adds and moves the anchor", () => {
    const afterShift = run([click(2), click(5, { shift: true })]);
    expect([...afterShift.ids].sort()).toEqual(["e2", "e3", "e4", "e5"]);
    expect(afterShift.anchor).toBe(2);
    const afterCtrl = selectionReducer(afterShift, click(9, { ctrl: true }));
    expect(afterCtrl.ids.size).toBe(5);
    expect(afterCtrl.ids.has("e9")).toBe(true);
    expect(afterCtrl.anchor).toBe(9);
    expect(selectionReducer(afterCtrl, click(9, { ctrl: true })).ids.has("e9")).toBe(false);
  });

  it("ranges skip entries not loaded and clicks on them change nothing", () => {
    const s = run([{ type: "click", index: 1, shift: false, ctrl: false, idAt: ids(3) }, { type: "click", index: 5, shift: true, ctrl: false, idAt: ids(3) }]);
    expect(s.ids.size).toBe(1);
    const s2 = run([{ type: "click", index: 1, shift: false, ctrl: false, idAt: ids(3) }, { type: "move", target: 5, shift: true, ctrl: false, idAt: ids(3) }]);
    expect([...s2.ids].sort()).toEqual(["e1", "e2"]);
  });

  it.each([
    ["a plain move selects the target alone", { shift: false, ctrl: false }, ["e4"], 4],
    ["ctrl moves only the focus", { shift: false, ctrl: true }, ["e1"], 1],
    ["shift adds the range from the anchor", { shift: true, ctrl: false }, ["e1", "e2", "e3", "e4"], 1],
  ])("%s", (_what, mod, selected, anchor) => {
    const s = run([click(1), { type: "move", target: 4, ...mod, idAt: ids(100) }]);
    expect([...s.ids].sort()).toEqual(selected);
    expect(s.anchor).toBe(anchor);
    expect(s.focus).toBe(4);
  });

  it("select all, escape and reset", () => {
    const all = selectionReducer(EMPTY_SELECTION, { type: "selectAll", ids: ["a", "b"] });
    expect(all.ids.size).toBe(2);
    expect(selectionReducer(all, { type: "clear" }).ids.size).toBe(0);
    const empty = selectionReducer(EMPTY_SELECTION, { type: "clear" });
    expect(empty).toBe(EMPTY_SELECTION);
    expect(selectionReducer(run([click(7)]), { type: "reset" })).toEqual(EMPTY_SELECTION);
  });
});

describe("bulk tags and the period rule", () => {
  it.each([
    ["comma and blank, two blanks, two commas", "a, b  c,,d", ["a", "b", "c", "d"]],
    ["trimmed and lower-cased, empty parts dropped", "  Druck ,\tHerbst\n", ["druck", "herbst"]],
    ["nothing but separators", " , ,", []],
  ])("%s", (_what, input, expected) => {
    expect(splitBulkTags(input)).toEqual(expected);
  });

  const now = Date.parse("2026-12-19T12:00:00Z");
  it.each([
    ["a fresh 7-day cut-off", periodCutoff(7, now), 7],
    ["a 30-day cut-off two days old", periodCutoff(30, now - 2 * DAY_MS), 30],
    ["a 7-day cut-off four days old no longer counts as any", periodCutoff(7, now - 4 * DAY_MS), null],
    ["a year", periodCutoff(365, now), 365],
    ["none stored", undefined, null],
  ])("%s", (_what, stored, expected) => {
    expect(checkedPeriod(stored, now)).toBe(expected);
  });

  it("no-match list quotes chips then the search text", () => {
    expect(noMatchList([], " xyz ")).toBe("‚xyz‘");
    expect(noMatchList([{ id: "k", label: "Bild", key: { kind: "period" } }], "a")).toBe("‚Bild‘ + ‚a‘");
  });
});

describe("how an entry is named", () => {
  it.each([
    ["herbst.social.json", "document", { name: "herbst", tile: "Social", type: "Social", kindWord: "Social-Dokument" }],
    ["Motiv-PNG.MOCKUP.JSON", "document", { name: "Motiv-PNG", tile: "Mockup", type: "Mockup", kindWord: "Mockup-Dokument" }],
    // A name that is only the ending keeps it, so the cell is never blank.
    [".mockup.json", "document", { name: ".mockup.json", tile: "Mockup", type: "Mockup", kindWord: "Mockup-Dokument" }],
    ["farben.json", "document", { name: "farben.json", tile: ".JSON", type: "JSON", kindWord: "Dokument" }],
    ["social.json.png", "image", { name: "social.json.png", tile: ".PNG", type: "PNG", kindWord: "Bild" }],
  ] as const)("%s", (fileName, kind, look) => {
    expect(entryLook(fileName, kind, texts.library)).toEqual(look);
  });
});
