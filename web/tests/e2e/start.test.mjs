import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { DEFAULT_UI, pageSession, webDir } from "./harness.mjs";

const session = pageSession();

const COLLECTIONS = [{ id: "herbst", name: "Herbst 27", hex: "#c84" }];

const project = (i, over = {}) => ({
  id: `p${i}`,
  name: i === 0 ? "Herbst-Drop 27" : `Projekt ${i}`,
  collection: i === 0 ? "herbst" : i === 1 ? "weg" : null,
  dir: "x",
  inLibrary: true,
  fileCount: i === 0 ? 1 : i,
  lastFile: i === 0 ? { relPath: "Motive/sonne.kra", modifiedAt: "2026-12-01T00:00:00Z", programId: "krita", module: null } : null,
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-12-01T00:00:00Z",
  missing: false,
  ...over,
});

const templates = [
  { id: "builtin:reel-cover", title: "Reel Cover (9:16)", target: "social", programId: null, format: { label: "1080 × 1920 px" }, aspect: 0.5625, previewUrl: null },
  { id: "builtin:tee", title: "Shirt-Motiv", target: "program", programId: "krita", format: { label: "A3" }, aspect: 0.75, previewUrl: null },
];

function fixtures(projects, extra = {}) {
  return {
    settings_get: { value: { ui: { ...DEFAULT_UI, singleKeyShortcuts: true, calibrationPxPerMm: null }, onboarding: { status: "inProgress", step: 0, selectedPrograms: [], applySetup: false, updatedAt: null } } },
    jobs_active: { value: [] },
    jobs_recent: { value: [] },
    app_update_check: { value: { available: false, currentVersion: "0.1.0", version: null, date: null, notes: null, checkedAt: "x" } },
    library_status: { value: { configured: true, root: "/srv/geteilt", initialized: true, formatVersion: 1, entryCount: 12, totalBytes: 0, projectCount: projects.length, conflictCount: 0, lastScanAt: null, syncToolPlatform: null, watching: true, collections: COLLECTIONS } },
    projects_list: { value: projects },
    templates_list: { value: templates },
    programs_list: { value: { programs: [], links: [], catalog: null } },
    project_create: { value: project(9, { id: "neu-1", name: "Neu" }) },
    project_new_file: { value: { ref: { relPath: "Social/herbst-drop-27_reel-cover-9-16.json" }, handle: {} } },
    project_open_file: { value: { outcome: { kind: "module", module: "social", projectId: "p0", relPath: "x" } } },
    library_query: { generatedLibrary: { count: 0 } },
    ...extra,
  };
}

const fake = (page, fn, ...args) => page.evaluate(([body, args]) => new Function("fake", "args", body)(window.__PLOVAN_FAKE__, args), [fn, args]);

async function openStart(projects, options = {}) {
  const { extra, hash, ...rest } = options;
  const opened = await session.open({ fixtures: fixtures(projects, extra), hash: hash ?? "#/start", ...rest });
  await opened.page.waitForSelector('[data-testid="screen-start"]');
  return opened;
}

describe("start view", () => {
  it("shows the all-projects button only above six and an unknown collection as none", async () => {
    const six = await openStart(Array.from({ length: 6 }, (_, i) => project(i)));
    await six.page.getByTestId("project-p5").waitFor();
    assert.equal(await six.page.getByTestId("all-projects").count(), 0);
    assert.match(await six.page.getByTestId("project-p1").innerText(), /ohne Kollektion/);
    await six.page.getByText("Einrichtung zu 0 % · noch etwa 24 Min.").waitFor();
    await six.context.close();
    const seven = await openStart(Array.from({ length: 7 }, (_, i) => project(i)));
    await seven.page.getByTestId("all-projects").getByText("Alle 7 Projekte in der Bibliothek").waitFor();
    assert.equal(await seven.page.getByTestId("project-p6").count(), 0);
    await seven.context.close();
  });

  it("lists projects made without a shared folder and says an empty projects folder holds none", async () => {
    const notConfigured = { value: { configured: false, root: null, initialized: false, formatVersion: 1, entryCount: 0, totalBytes: 0, projectCount: 0, conflictCount: 0, lastScanAt: null, syncToolPlatform: null, watching: false, collections: [] } };
    const local = await openStart([project(3, { inLibrary: false })], { extra: { library_status: notConfigured } });
    await local.page.getByTestId("project-p3").waitFor();
    await local.page.getByTestId("projects-no-folder").getByRole("button", { name: "Ordner wählen" }).waitFor();
    await local.context.close();

    const none = await openStart([], { extra: { library_status: notConfigured } });
    await none.page.getByText("Wähle den Ordner, den ihr teilt, dann erscheinen hier eure Projekte.").waitFor();
    await none.context.close();

    const empty = await openStart([]);
    await empty.page.getByText("In /srv/geteilt gibt es noch kein Projekt.").waitFor();
    await empty.context.close();
  });

  it("rings the project row the arrow keys moved to, also after a click", async () => {
    const { page, context } = await openStart([project(0), project(1), project(2)]);
    await page.getByTestId("project-p0").locator("strong").click();
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "project-p1");
    const ring = await page.getByTestId("project-p1").evaluate((el) => [getComputedStyle(el).outlineStyle, getComputedStyle(el).outlineWidth]);
    assert.deepEqual(ring, ["solid", "2px"]);
    await context.close();
  });

  it("refuses bad names without a call, sends a trimmed one, and opens once for ?neu=1", async () => {
    const { page, context, problems } = await openStart([project(0)], { hash: "#/start?neu=1" });
    const dialog = page.getByTestId("new-project-dialog");
    await dialog.getByRole("textbox", { name: "Name" }).waitFor();
    await page.waitForFunction(() => location.hash === "#/start");
    const name = dialog.getByRole("textbox", { name: "Name" });
    await name.fill("   ");
    await dialog.getByTestId("new-project-create").click();
    await dialog.getByText("Gib dem Projekt einen Namen (höchstens 80 Zeichen).").waitFor();
    await name.fill("x".repeat(81));
    await dialog.getByTestId("new-project-create").click();
    assert.equal(await fake(page, "return fake.callsOf('project_create').length;"), 0);
    await name.fill("  Neu  ");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => location.hash.startsWith("#/bibliothek?projekt="));
    assert.deepEqual(await fake(page, "return fake.callsOf('project_create').map((c) => c.args.req);"), [{ name: "Neu" }]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("opens a file with Ctrl+O and the last file of a project with Ctrl+Enter", async () => {
    const handle = { id: "h1", name: "a.png", displayPath: "~/a.png", size: 1, mime: "image/png", url: null, source: "dialog" };
    const { page, context } = await openStart([project(0)], {
      extra: {
        file_pick: { value: [handle] },
        project_open_last: { value: { outcome: { kind: "module", module: "mockup", projectId: "p0", relPath: "x" } } },
      },
    });
    await page.getByTestId("project-p0").focus();
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => location.hash === "#/mockups");
    assert.deepEqual(await fake(page, "return fake.callsOf('project_open_last').map((c) => c.args.req);"), [{ projectId: "p0" }]);
    // The mockup view opens that document, not an empty mockup.
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("project_read_document").length > 0);
    assert.deepEqual(await fake(page, "return fake.callsOf('project_read_document').map((c) => c.args.req);"), [{ projectId: "p0", relPath: "x" }]);
    await page.goto(session.server.url + "#/start");
    await page.getByTestId("project-p0").waitFor();
    await page.keyboard.press("Control+o");
    await page.waitForFunction(() => location.hash === "#/druck");
    assert.deepEqual(await fake(page, "return fake.callsOf('file_pick').map((c) => c.args.req);"), [{ purpose: "openAny" }]);
    await context.close();
  });

  it("goes by keyboard from Start to a new project, then to a new file from a template", async () => {
    const { page, context } = await openStart([project(0)]);
    await page.getByTestId("template-reel-cover").waitFor();
    await page.keyboard.press("Control+n");
    const dialog = page.getByTestId("new-project-dialog");
    await dialog.getByRole("textbox", { name: "Name" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.id === "new-project-name");
    await page.keyboard.type("Per Tastatur");
    await page.keyboard.press("Escape");
    await dialog.getByRole("textbox", { name: "Name" }).waitFor({ state: "hidden" });
    await page.getByTestId("template-reel-cover").focus();
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "template-tee");
    await page.keyboard.press("ArrowLeft");
    // The focus moves with the next render; Enter before it would go to the other tile.
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "template-reel-cover");
    await page.keyboard.press("Enter");
    const popover = page.getByTestId("template-popover");
    await popover.waitFor();
    assert.equal(await popover.getByRole("textbox", { name: "Dateiname" }).inputValue(), "herbst-drop-27_reel-cover-9-16");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => location.hash === "#/social");
    assert.deepEqual(await fake(page, "return fake.callsOf('project_new_file').map((c) => c.args.req);"), [
      { projectId: "p0", templateId: "builtin:reel-cover", fileName: "herbst-drop-27_reel-cover-9-16" },
    ]);
    assert.deepEqual(await fake(page, "return fake.callsOf('project_open_file').map((c) => c.args.req);"), [{ projectId: "p0", relPath: "Social/herbst-drop-27_reel-cover-9-16.json" }]);
    await context.close();
  });

  it("has no serious or critical accessibility findings and leaves screenshots", async () => {
    const dir = join(webDir, "test-results");
    mkdirSync(dir, { recursive: true });
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 680 }]) {
      for (const colorScheme of ["light", "dark"]) {
        const { page, context } = await openStart(Array.from({ length: 7 }, (_, i) => project(i)), { viewport, colorScheme });
        await page.getByTestId("project-p0").waitFor();
        await page.getByTestId("template-tee").waitFor();
        if (viewport.width === 1280 && colorScheme === "light") {
          const result = await new AxeBuilder({ page }).analyze();
          const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
          assert.deepEqual(bad.map((v) => `${v.id} ${v.nodes.map((n) => n.target).join(" ")}`), []);
        }
        await page.screenshot({ path: join(dir, `start-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
        await context.close();
      }
    }
  });
});
