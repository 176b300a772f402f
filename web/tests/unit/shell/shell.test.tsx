import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "../../../src/components";
import { actionForKey, helpGroups, type KeyEventLike, paletteActions, recentRecords, ZoomController } from "../../../src/model";
import { shellActions, surroundPatch } from "../../../src/shell/actions";
import { breakpointsFor } from "../../../src/shell/uiPreferences";
import { ViewErrorBoundary } from "../../../src/shell/ViewErrorBoundary";
import { resolveWorld } from "../../../src/store";
import { record } from "../store/fixtures";
import { render, type Rendered } from "../render";

// The key test needs one module without a view, whichever views the build has.
vi.mock("../../../src/shell/views", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../src/shell/views")>()),
  hasModuleView: (id: string) => id !== "cutout",
}));

const key = (k: string, mods: Partial<KeyEventLike> = {}): KeyEventLike => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  target: document.body,
  ...mods,
});

const context = (path = "/start") => ({ navigate: vi.fn(), pathname: () => path, surround: () => undefined });
// Every module counts as present, so the table's keys are all in play.
const table = (path?: string) => shellActions(context(path)).map((a) => ({ ...a, available: a.id.startsWith("module-") ? undefined : a.available }));

describe("shell keys", () => {
  const input = document.createElement("input");
  it.each<[string, KeyEventLike, boolean, unknown]>([
    ["Ctrl+2", key("2", { ctrlKey: true }), false, "module-library"],
    ["Ctrl+8 is nothing", key("8", { ctrlKey: true }), false, null],
    ["Ctrl+K", key("k", { ctrlKey: true }), false, "palette"],
    ["Ctrl+Enter", key("Enter", { ctrlKey: true }), false, "mainAction"],
    ["Ctrl+,", key(",", { ctrlKey: true }), false, "settings"],
    ["Ctrl+plus", key("+", { ctrlKey: true, shiftKey: true }), false, "zoomIn"],
    ["Ctrl+=", key("=", { ctrlKey: true }), false, "zoomIn"],
    ["Ctrl+-", key("-", { ctrlKey: true }), false, "zoomOut"],
    ["Ctrl+0", key("0", { ctrlKey: true }), false, "zoomReset"],
    ["F6", key("F6"), false, "nextRegion"],
    ["Shift+F6", key("F6", { shiftKey: true }), false, "previousRegion"],
    ["F1", key("F1"), false, "help"],
    ["? outside a field", key("?", { shiftKey: true }), false, "help"],
    ["? typed into a search field", key("?", { shiftKey: true, target: input }), false, null],
    ["Ctrl+? is no help", key("?", { ctrlKey: true, shiftKey: true }), false, null],
    ["a view's single key is not the shell's", key("g"), false, null],
    ["Ctrl+2 during onboarding", key("2", { ctrlKey: true }), true, null],
    ["Ctrl+K during onboarding", key("k", { ctrlKey: true }), true, null],
    ["F1 during onboarding", key("F1"), true, "help"],
    ["Ctrl+- during onboarding", key("-", { ctrlKey: true }), true, "zoomOut"],
    ["Ctrl+Enter during onboarding", key("Enter", { ctrlKey: true }), true, "mainAction"],
  ])("%s", (_name, event, onOnboarding, expected) => {
    expect(actionForKey(table(), event, { mac: false, onOnboarding })?.id ?? null).toBe(expected);
  });

  it("gives Ctrl+digit to nothing while the module has no view", () => {
    const withViews = shellActions(context());
    expect(actionForKey(withViews, key("7", { ctrlKey: true }), { mac: false, onOnboarding: false })).toBeNull();
  });
});

describe("the shell's action table", () => {
  it("derives the help rows, merging the module and zoom rows", () => {
    const groups = helpGroups(table());
    expect(groups.map((g) => g.scope)).toEqual(["everywhere", "preview", "library", "mockups", "onboarding"]);
    const everywhere = groups[0]?.rows.map((r) => [r.text, r.keys.join(" ")]) ?? [];
    expect(everywhere).toEqual([
      ["Start, Bibliothek, Programme, Druck, Mockups, Social, Freistellen", "mod+1 mod+7"],
      ["Befehle", "mod+k"],
      ["Ausgangs-Aktion oder Hauptaktion des gewählten Eintrags", "mod+enter"],
      ["Datei öffnen", "mod+o"],
      ["Neues Projekt", "mod+n"],
      ["Aufträge", "mod+j"],
      ["Einstellungen", "mod+,"],
      ["Nächster Bereich (Rail, Vorschau, Messung, Ausgang)", "f6"],
      ["Vorheriger Bereich", "shift+f6"],
      ["Tastenkürzel und Hilfe", "f1 ?"],
      ["App-Zoom vergrößern, verkleinern, zurücksetzen", "mod+= mod+- mod+0"],
      ["Dialog, Popover, Detail schließen", "esc"],
    ]);
  });

  it("orders the palette's actions and offers the surround only where a preview shows it", () => {
    const labels = (path: string) => paletteActions(table(path), "actions").map((a) => a.label);
    expect(labels("/start")).toEqual([
      "Nach Updates suchen",
      "Neues Projekt",
      "Datei öffnen",
      "Thema folgt dem System",
      "Thema Papier",
      "Thema Tinte",
      "Tastenkürzel anzeigen",
      "Aufträge anzeigen",
    ]);
    expect(labels("/druck")).toContain("Umfeld mittel");
    expect(paletteActions(table(), "modules").map((a) => a.keys[0])).toEqual(["mod+1", "mod+2", "mod+3", "mod+4", "mod+5", "mod+6", "mod+7"]);
  });
});

describe("ZoomController", () => {
  it("adds up quick presses while updates are out, and keeps to 50 … 200", async () => {
    const answers: Array<() => void> = [];
    const sent: number[] = [];
    const zoom = new ZoomController((z) => {
      sent.push(z);
      return new Promise<void>((resolve) => answers.push(resolve));
    });
    zoom.follow(100);
    for (let i = 0; i < 5; i++) void zoom.step(10);
    zoom.follow(100); // a stale settings answer while updates are out changes nothing
    expect(sent).toEqual([110, 120, 130, 140, 150]);
    for (const answer of answers.splice(0)) answer();
    await Promise.resolve();
    await Promise.resolve();
    zoom.follow(200);
    void zoom.step(10);
    expect(sent.at(-1)).toBe(200);
    void zoom.set(10);
    expect(sent.at(-1)).toBe(50);
  });
});

describe("breakpoints and world", () => {
  it.each([
    [1300, 800, 1.2, { bp: "narrow", bh: "short" }],
    [1300, 1000, 1.2, { bp: "narrow", bh: "tall" }],
    [1300, 800, 1, { bp: "std", bh: "tall" }],
    [1360, 760, 1, { bp: "wide", bh: "tall" }],
    [1179, 759, 1, { bp: "narrow", bh: "short" }],
    [2000, 1000, 1.5, { bp: "std", bh: "short" }],
  ])("%s × %s at zoom %s", (w, h, z, expected) => {
    expect(breakpointsFor(w, h, z)).toEqual(expected);
  });

  it("resolves the world from the choice and the system", () => {
    expect(resolveWorld({ theme: "paper" })).toBe("paper");
    expect(resolveWorld({ theme: "ink" })).toBe("ink");
    window.matchMedia = vi.fn().mockReturnValue({ matches: true }) as unknown as typeof window.matchMedia;
    expect(resolveWorld({ theme: "system" })).toBe("ink");
  });

  it("writes the surround into the world on screen and keeps the other", () => {
    expect(surroundPatch("mid", { paper: "light", ink: "dark" }, true)).toEqual({ paper: "light", ink: "mid" });
    expect(surroundPatch("dark", { paper: "mid", ink: "light" }, false)).toEqual({ paper: "dark", ink: "light" });
    expect(surroundPatch("mid", undefined, false)).toEqual({ paper: "mid", ink: "dark" });
  });
});

describe("jobs panel records", () => {
  it("merges the store's and the core's records without doubles, newest first, eight at most", () => {
    const store = [record("a", "failed", "2026-03-05T10:05:00Z")];
    const core = [
      record("a", "failed", "2026-03-05T10:05:00Z"),
      ...Array.from({ length: 9 }, (_, i) => record(`c${i}`, "succeeded", `2026-03-05T09:0${i}:00Z`)),
    ];
    const merged = recentRecords(store, core);
    expect(merged.map((r) => r.info.id)).toEqual(["a", "c8", "c7", "c6", "c5", "c4", "c3", "c2"]);
  });
});

let crash = true;

function Crashing() {
  if (crash) throw new Error("Ansicht kaputt");
  return <p>Ansicht</p>;
}

describe("ViewErrorBoundary", () => {
  let view: Rendered | undefined;
  afterEach(async () => view?.unmount());

  it("shows the crash page and renders the view again on reload", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    crash = true;
    const onHome = vi.fn();
    function Host() {
      return (
        <TooltipProvider>
          <ViewErrorBoundary onHome={onHome}>
            <Crashing />
          </ViewErrorBoundary>
        </TooltipProvider>
      );
    }
    view = await render(<Host />);
    expect(view.container.textContent).toContain("Etwas ist schiefgelaufen");
    expect(view.container.textContent).toContain("Dieser Bildschirm ist abgestürzt.");
    expect(view.container.querySelector("pre")?.textContent).toBe("Ansicht kaputt");
    expect(error.mock.calls.some((c) => c[0] === "Bildschirm abgestürzt")).toBe(true);
    crash = false;
    const reload = Array.from(view.container.querySelectorAll("button")).find((b) => b.textContent === "Bildschirm neu laden")!;
    await act(() => reload.click());
    expect(view.container.textContent).toBe("Ansicht");
    expect(onHome).not.toHaveBeenCalled();
  });
});

describe("applyUiPreferences", () => {
  it("writes the attributes and leaves out what is not a known value", async () => {
    const { applyUiPreferences } = await import("../../../src/shell/uiPreferences");
    const root = document.documentElement;
    applyUiPreferences({ theme: "ink", density: "compact", motion: "full", measureColor: "paper", zoomPercent: 120, surround: { paper: "light", ink: "dark" } });
    expect([root.dataset.theme, root.dataset.density, root.dataset.motion, root.dataset.messfarbe]).toEqual(["dark", "compact", "full", "papier"]);
    expect(root.style.getPropertyValue("--app-zoom")).toBe("1.2");
    expect(JSON.parse(localStorage.getItem("plovan.ui") ?? "{}").zoomPercent).toBe(120);
    applyUiPreferences({ theme: "system", motion: "system", measureColor: "cyan" } as never);
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(root.hasAttribute("data-density")).toBe(false);
    expect(root.hasAttribute("data-motion")).toBe(false);
    expect(root.hasAttribute("data-messfarbe")).toBe(false);
    expect(root.style.getPropertyValue("--app-zoom")).toBe("");
  });
});
