import { afterEach, describe, expect, it, vi } from "vitest";
import { viewActionForKey, type Action } from "../../../src/model";
import { isViewActionRegistered, viewActionsStore, viewRunFor } from "../../../src/store";

const table: Action[] = [
  { id: "palette", keys: ["mod+k"], help: { scope: "everywhere", row: "palette", text: "Befehle" }, run: () => {} },
  { id: "grid", keys: ["g"], help: { scope: "preview", row: "grid", text: "Raster" } },
  { id: "quickLook", keys: ["space"], help: { scope: "library", row: "quickLook", text: "Schnellansicht" } },
  { id: "pan", keys: ["Pfeiltasten"], help: { scope: "preview", row: "pan", text: "Verschieben", literal: true } },
];

function surface() {
  const stage = document.createElement("div");
  const toolbar = document.createElement("div");
  const button = document.createElement("button");
  const field = document.createElement("input");
  toolbar.append(button);
  stage.append(toolbar, field);
  document.body.append(stage);
  const outside = document.createElement("button");
  document.body.append(outside);
  return { stage, button, field, outside };
}

const key = (key: string, target: EventTarget, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  key,
  target,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("a view's own keys", () => {
  afterEach(() => {
    viewActionsStore.setState({ surface: null, runs: () => ({}) });
    document.body.replaceChildren();
  });

  it.each<[string, (s: ReturnType<typeof surface>) => ReturnType<typeof key>, boolean, string | null]>([
    ["on the stage", (s) => key("g", s.stage), true, "grid"],
    ["on a toolbar button of the stage", (s) => key("G", s.button), true, "grid"],
    ["a named key on the stage", (s) => key(" ", s.stage), true, "quickLook"],
    ["not in a text field", (s) => key("g", s.field), true, null],
    ["not outside the surface", (s) => key("g", s.outside), true, null],
    ["not with Ctrl", (s) => key("g", s.stage, { ctrlKey: true }), true, null],
    ["not while single keys are off", (s) => key("g", s.stage), false, null],
  ])("act %s", (_what, event, singleKeys, expected) => {
    const s = surface();
    const grid = vi.fn();
    viewActionsStore.setState({ surface: s.stage, runs: () => ({ grid, quickLook: () => {}, pan: () => {} }) });
    const e = event(s);
    const action = viewActionForKey(table, e, (id) => isViewActionRegistered(id, e.target), { mac: false, singleKeys });
    expect(action?.id ?? null).toBe(expected);
    if (action) viewRunFor(action.id, e.target)?.();
    expect(grid).toHaveBeenCalledTimes(expected === "grid" ? 1 : 0);
  });

  it("finds nothing for a row the view on screen did not register", () => {
    const s = surface();
    viewActionsStore.setState({ surface: s.stage, runs: () => ({ grid: () => {} }) });
    const e = key(" ", s.stage);
    expect(viewActionForKey(table, e, (id) => isViewActionRegistered(id, e.target), { mac: false, singleKeys: true })).toBeNull();
  });
});
