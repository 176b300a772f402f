import { describe, expect, it } from "vitest";
import { INITIAL_LIBRARY, libraryReducer, type LibraryAction, type LibrarySession } from "../../../../src/views/library/session";

const NOW = Date.parse("2026-03-10T12:00:00Z");
const run = (actions: LibraryAction[], from: LibrarySession = INITIAL_LIBRARY) => actions.reduce(libraryReducer, from);

describe("the library's session", () => {
  it.each<[string, LibraryAction[], Partial<LibrarySession>]>([
    ["a kind filter on, then off leaves an empty list", [{ type: "list", key: "kinds", value: "image", on: true }, { type: "list", key: "kinds", value: "image", on: false }], { filters: { sort: "modifiedDesc", kinds: [] } }],
    ["its chip drops the list with its last value", [{ type: "list", key: "tags", value: "rot", on: true }, { type: "removeChip", key: { kind: "list", key: "tags", value: "rot" } }], { filters: { sort: "modifiedDesc" } }],
    ["a period is a cut-off from now", [{ type: "period", days: 7, nowMs: NOW }], { filters: { sort: "modifiedDesc", modifiedAfter: "2026-03-03T12:00:00.000Z" } }],
    ["no period and the period chip both drop the cut-off", [{ type: "period", days: 7, nowMs: NOW }, { type: "period", days: null, nowMs: NOW }], { filters: { sort: "modifiedDesc" } }],
    ["the conflicts chip drops the flag", [{ type: "conflicts", on: true }, { type: "removeChip", key: { kind: "conflicts" } }], { filters: { sort: "modifiedDesc" } }],
    [
      "clearing keeps the sort and empties the search",
      [{ type: "sort", sort: "nameAsc" }, { type: "search", text: "logo" }, { type: "list", key: "kinds", value: "image", on: true }, { type: "conflicts", on: true }, { type: "clearAll" }],
      { filters: { sort: "nameAsc" }, searchText: "" },
    ],
    ["the quick view and the tags dialog open and close", [{ type: "quick", index: 3 }, { type: "bulk", open: true }, { type: "quick", index: null }], { quickIndex: null, bulkOpen: true }],
    ["list mode", [{ type: "mode", mode: "list" }], { mode: "list" }],
  ])("%s", (_, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
    if (expected.filters) expect(run(actions).filters).toEqual(expected.filters);
  });

  it("leaves the filters as they are for the project chip, which lives in the address", () => {
    const s = run([{ type: "list", key: "kinds", value: "image", on: true }]);
    expect(libraryReducer(s, { type: "removeChip", key: { kind: "project" } }).filters).toBe(s.filters);
  });
});
