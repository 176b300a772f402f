import { describe, expect, it } from "vitest";
import { bannerFigures, defaultFileName, documentRoute, panelState, projectNameError, type PanelInput } from "../../../../src/views/start/model";

describe("start view model", () => {
  it.each([
    [0, 0, 24],
    [3, 50, 12],
    [5, 83, 4],
    [6, 100, 2],
  ])("banner at step %i shows %i %% and %i minutes", (step, percent, minutes) => {
    expect(bannerFigures(step)).toEqual({ percent, minutes });
  });

  it.each([
    ["Herbst-Drop 27", "Reel Cover (9:16)", "herbst-drop-27_reel-cover-9-16"],
    [null, "Reel Cover (9:16)", "projekt_reel-cover-9-16"],
    ["Größe Übung", "Tee", "groesse-uebung_tee"],
  ])("default file name of %s and %s", (project, title, expected) => {
    expect(defaultFileName(project, title)).toBe(expected);
  });

  it.each([
    ["", true],
    ["   ", true],
    ["x".repeat(81), true],
    [` ${"x".repeat(80)} `, false],
    ["Herbst", false],
  ])("name %j is refused: %s", (name, refused) => {
    expect(projectNameError(name)).toBe(refused);
  });

  const base: PanelInput = { statusPending: false, configured: true, projectsPending: false, projectsFailed: false, projectCount: 3 };
  it.each<[string, Partial<PanelInput>, string]>([
    ["status pending", { statusPending: true }, "loading"],
    ["projects pending while configured", { projectsPending: true }, "loading"],
    ["not configured, projects still pending", { configured: false, projectsPending: true }, "noFolder"],
    ["not configured, no projects", { configured: false, projectCount: 0 }, "noFolder"],
    ["not configured, projects unreadable", { configured: false, projectsFailed: true }, "noFolder"],
    ["not configured, projects in the settings' folder", { configured: false }, "list"],
    ["failed list", { projectsFailed: true }, "error"],
    ["empty list", { projectCount: 0 }, "empty"],
    ["projects", {}, "list"],
  ])("panel state: %s", (_what, input, expected) => {
    expect(panelState({ ...base, ...input })).toBe(expected);
  });
});

describe("the route of a project document", () => {
  it.each<["mockup" | "social", string, string]>([
    ["social", "Social/post-zitat.social.json", "/social?projekt=p+1&dokument=Social%2Fpost-zitat.social.json"],
    ["mockup", "Mockups/grüße-png.mockup.json", "/mockups?projekt=p+1&dokument=Mockups%2Fgr%C3%BC%C3%9Fe-png.mockup.json"],
  ])("opens the %s view on %s", (module, relPath, route) => {
    expect(documentRoute(module, "p 1", relPath)).toBe(route);
    const query = new URLSearchParams(route.slice(route.indexOf("?")));
    expect([query.get("projekt"), query.get("dokument")]).toEqual(["p 1", relPath]);
  });
});
