import { describe, expect, it } from "vitest";
import { isTypingTarget, type KeyLike, matchesCombo, onModEnter } from "../../../src/model";
import { comboLabel } from "../../../src/texts";

describe("comboLabel", () => {
  it.each([
    ["mod+k", false, "Strg+K"],
    ["mod+k", true, "⌘K"],
    ["mod+shift+k", false, "Strg+Umschalt+K"],
    ["mod+shift+k", true, "⌘⇧K"],
    ["mod+,", false, "Strg+,"],
    ["alt+enter", false, "Alt+↵"],
    ["esc", false, "Esc"],
    ["shift+f6", false, "Umschalt+F6"],
    ["space", true, "Leertaste"],
    ["left", false, "←"],
    ["mod+1", false, "Strg+1"],
  ])("%s (Mac %s) reads %s", (combo, mac, expected) => {
    expect(comboLabel(combo, mac)).toBe(expected);
  });
});

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("matchesCombo", () => {
  it.each([
    ["Ctrl+K", key("k", { ctrlKey: true }), "mod+k", false, true],
    ["Ctrl+Shift+K (shift not compared for a character)", key("K", { ctrlKey: true, shiftKey: true }), "mod+k", false, true],
    ["Ctrl+Shift+Enter against mod+enter", key("Enter", { ctrlKey: true, shiftKey: true }), "mod+enter", false, false],
    ["Ctrl+Enter", key("Enter", { ctrlKey: true }), "mod+enter", false, true],
    ["K without Ctrl", key("k"), "mod+k", false, false],
    ["Ctrl+Meta+K off a Mac", key("k", { ctrlKey: true, metaKey: true }), "mod+k", false, false],
    ["Cmd+K on a Mac", key("k", { metaKey: true }), "mod+k", true, true],
    ["Ctrl+K on a Mac", key("k", { ctrlKey: true }), "mod+k", true, false],
    ["Ctrl+Alt+K", key("k", { ctrlKey: true, altKey: true }), "mod+k", false, false],
    ["Ctrl+plus typed with shift", key("+", { ctrlKey: true, shiftKey: true }), "mod+plus", false, true],
    ["? typed with shift", key("?", { shiftKey: true }), "?", false, true],
    ["Shift+F6", key("F6", { shiftKey: true }), "shift+f6", false, true],
    ["F6 against shift+f6", key("F6"), "shift+f6", false, false],
    ["Shift+F6 against f6", key("F6", { shiftKey: true }), "f6", false, false],
    ["Escape against esc", key("Escape"), "esc", false, true],
    ["ArrowLeft against left", key("ArrowLeft"), "left", false, true],
    ["Ctrl+, ", key(",", { ctrlKey: true }), "mod+,", false, true],
  ])("%s", (_name, event, combo, mac, expected) => {
    expect(matchesCombo(event, combo, mac)).toBe(expected);
  });
});

describe("isTypingTarget", () => {
  const make = (html: string) => {
    const host = document.createElement("div");
    host.innerHTML = html;
    return host.firstElementChild;
  };
  it.each([
    ['<input type="text">', true],
    ["<input>", true],
    ['<input type="search">', true],
    ['<input type="checkbox">', false],
    ['<input type="range">', false],
    ['<input type="submit">', false],
    ["<textarea></textarea>", true],
    ["<select></select>", true],
    ["<button></button>", false],
    ["<div></div>", false],
  ])("%s", (html, expected) => {
    expect(isTypingTarget(make(html))).toBe(expected);
  });
  it("treats nothing as no text field", () => {
    expect(isTypingTarget(null)).toBe(false);
  });
});

describe("onModEnter", () => {
  it.each([
    ["Ctrl+Enter", { key: "Enter", ctrlKey: true, metaKey: false }, true],
    ["Cmd+Enter", { key: "Enter", ctrlKey: false, metaKey: true }, true],
    ["Enter alone", { key: "Enter", ctrlKey: false, metaKey: false }, false],
    ["Ctrl+S", { key: "s", ctrlKey: true, metaKey: false }, false],
  ])("%s runs the main action: %s", (_, key, runs) => {
    let ran = 0;
    let prevented = false;
    onModEnter(() => (ran += 1))({ ...key, preventDefault: () => (prevented = true) });
    expect([ran, prevented]).toEqual(runs ? [1, true] : [0, false]);
  });
});
