import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { fake, LOOKS, pageSession, screenshotDir, VIEW_FIXTURES } from "./harness.mjs";

const session = pageSession();

const COLLECTIONS = [
  { id: "herbst", name: "Herbst 27", hex: "#c84" },
  { id: "basics", name: "Basics", hex: "#48c" },
];

function fixtures(count = 2000, extra = {}) {
  return {
    ...VIEW_FIXTURES,
    library_status: {
      value: { configured: true, root: "/srv/geteilt", initialized: true, formatVersion: 1, entryCount: count, totalBytes: 0, projectCount: 1, conflictCount: 0, lastScanAt: null, syncToolPlatform: null, watching: true, collections: COLLECTIONS },
    },
    library_query: { generatedLibrary: { count, thumbnails: true, conflictEvery: 7 } },
    library_update_meta: { generatedLibrary: true },
    library_bulk_meta: { generatedLibrary: true },
    library_get: { generatedLibrary: true },
    projects_list: { value: [{ id: "p1", name: "Herbst-Drop", collection: null, dir: "x", inLibrary: true, fileCount: 1, lastFile: null, createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z", missing: false }] },
    programs_list: { value: { programs: [{ id: "krita", name: "Krita", installations: [{ id: "i1", kind: "system", version: "5", location: "/usr/bin/krita", managedByPlovan: false }] }] } },
    library_entry_handle: { value: { id: "h1", name: "x.png", displayPath: "x", size: 1, mime: "image/png", url: null, source: "library" } },
    program_launch: { value: {} },
    app_reveal: { value: null },
    ...extra,
  };
}

const queries = (page) => fake(page, "return fake.callsOf('library_query').map((c) => c.args.req);");

async function openLibrary(options = {}) {
  const { count, extra, hash, ...rest } = options;
  const opened = await session.open({ fixtures: fixtures(count, extra), hash: hash ?? "#/bibliothek", ...rest });
  await opened.page.waitForSelector('[data-testid="screen-library"]');
  await opened.page.getByTestId("cell-0").locator("img").or(opened.page.getByTestId("row-0")).or(opened.page.getByTestId("cell-0")).first().waitFor();
  return opened;
}

describe("library view", () => {
  it("asks only for the visible pages and page 0 after a far scroll", async () => {
    const { page, context, problems } = await openLibrary({ count: 100_000 });
    await page.getByTestId("cell-0").getByText(/datei-000000/).waitFor();
    const scroller = page.locator(".library-scroll");
    await scroller.evaluate((el) => {
      el.scrollTop = el.scrollHeight * 0.5;
    });
    await page.waitForFunction(() => document.querySelector('[data-testid^="cell-5"]') && !document.querySelector(".library-skeleton"));
    const offsets = new Set((await queries(page)).map((q) => q.offset));
    assert.ok(offsets.has(0));
    assert.ok(offsets.size <= 4, `pages asked for: ${[...offsets].join(", ")}`);
    for (const o of offsets) assert.ok(o === 0 || o > 40_000, `unexpected page ${o}`);
    for (const q of await queries(page)) assert.equal(q.limit, 200);
    // Rendered cells stay within the visible rows plus the overscan.
    const cells = await page.locator('[role="option"]').count();
    assert.ok(cells < 200, `${cells} cells rendered`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("filters by rail and chips and says when nothing matches", async () => {
    const { page, context } = await openLibrary();
    const rail = page.getByTestId("library-filters");
    await rail.getByRole("checkbox", { name: /Vektor/ }).check();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("library_query").some((c) => c.args.req.kinds?.includes("vector")));
    await page.getByTestId("library-counter").getByText(/^250 von 2\.000 Dateien/).waitFor();
    await page.getByRole("button", { name: "Filter „Vektor“ lösen" }).click();
    await page.getByTestId("library-counter").getByText(/^2\.000 von 2\.000 Dateien/).waitFor();
    await rail.getByRole("checkbox", { name: /Herbst 27/ }).check();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("library_query").some((c) => c.args.req.collections?.includes("herbst")));
    await page.getByRole("button", { name: "Filter „Herbst 27“ lösen" }).click();
    // Dropped with its chip, the query is the first one again and comes from the cache.
    await page.getByTestId("library-counter").getByText(/^2\.000 von 2\.000 Dateien/).waitFor();
    assert.equal(await page.getByTestId("chip-collection:herbst").count(), 0);
    await page.getByTestId("library-search").fill("xyz");
    await page.getByTestId("library-nomatch").getByText("Keine Datei passt zu ‚xyz‘.").waitFor();
    await rail.getByRole("checkbox", { name: "Konfliktkopien" }).check();
    await page.getByText("Keine Datei passt zu ‚Konfliktkopien‘ + ‚xyz‘.").waitFor();
    await page.getByTestId("library-nomatch").getByRole("button", { name: "Filter lösen" }).click();
    await page.getByTestId("cell-0").waitFor();
    assert.equal(await page.getByTestId("library-search").inputValue(), "");
    // Unchecked in the rail, the list stays and is sent empty.
    await rail.getByRole("checkbox", { name: /Schrift/ }).check();
    await rail.getByRole("checkbox", { name: /Schrift/ }).click();
    await page.waitForFunction(() => {
      const last = window.__PLOVAN_FAKE__.callsOf("library_query").at(-1).args.req;
      return Array.isArray(last.kinds) && last.kinds.length === 0;
    });
    await context.close();
  });

  it("edits tags of one entry, keeps two quick adds and sets tags in bulk", async () => {
    const { page, context } = await openLibrary({ extra: { library_update_meta: { generatedLibrary: true, delayMs: 150 } } });
    await page.getByTestId("cell-1").click();
    const inspector = page.getByTestId("entry-inspector");
    const input = inspector.getByTestId("tag-input");
    await input.fill("  Druck ");
    await input.press("Enter");
    await input.fill("zwei");
    await input.press("Enter");
    await inspector.getByText("Gespeichert").waitFor();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("library_update_meta").length === 2);
    const sent = await fake(page, "return fake.callsOf('library_update_meta').map((c) => c.args.req.patch.tags);");
    assert.deepEqual(sent, [["druck"], ["druck", "zwei"]]);
    await page.getByRole("button", { name: "Tag „druck“ entfernen" }).waitFor();
    await page.getByRole("button", { name: "Tag „zwei“ entfernen" }).waitFor();
    // A tag already there is not sent again.
    await input.fill("druck");
    await input.press("Enter");
    assert.equal(await input.inputValue(), "");
    await page.waitForTimeout(300);
    assert.equal((await fake(page, "return fake.callsOf('library_update_meta').length;")), 2);

    await page.getByTestId("cell-2").click({ modifiers: ["Shift"] });
    const bar = page.getByTestId("multibar");
    await bar.getByText("2 ausgewählt").waitFor();
    await bar.getByRole("button", { name: "Tags setzen" }).click();
    const dialog = page.getByTestId("bulk-tags-dialog");
    await dialog.getByRole("textbox", { name: "Tag hinzufügen" }).fill("a, b  c,,d");
    await dialog.getByRole("button", { name: "Hinzufügen" }).click();
    await page.getByText("Gespeichert für 2 Dateien").waitFor();
    const bulk = await fake(page, "return fake.callsOf('library_bulk_meta').map((c) => c.args.req);");
    assert.deepEqual(bulk, [{ entryIds: ["e1", "e2"], addTags: ["a", "b", "c", "d"] }]);
    await context.close();
  });

  it("saves a selection as an exchange pack from the selection bar, with its progress", async () => {
    const { page, context } = await openLibrary({ extra: { library_pack_export: { hold: true } } });
    await page.getByTestId("cell-0").click();
    await page.getByTestId("cell-2").click({ modifiers: ["Shift"] });
    const bar = page.getByTestId("multibar");
    await bar.getByText("3 ausgewählt").waitFor();
    await bar.getByRole("button", { name: "Als Austauschpaket speichern …" }).click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.heldCount("library_pack_export") === 1);
    const [req] = await fake(page, "return fake.callsOf('library_pack_export').map((c) => c.args.req);");
    assert.deepEqual(req, { entryIds: ["e0", "e1", "e2"], title: "Auswahl aus der Bibliothek (3 Dateien)", includeSidecars: true });
    await fake(page, "const c = fake.callsOf('library_pack_export')[0].args.onEvent.channelId; fake.send(c, { type: 'started', jobId: 'j1', total: 3 }); fake.send(c, { type: 'progress', done: 1, total: 3 });");
    await bar.getByTestId("multibar-packing").getByText("1 von 3 Dateien gepackt").waitFor();
    assert.equal(await bar.getByTestId("multibar-pack").isDisabled(), true);
    await fake(page, "fake.release('library_pack_export', { value: { id: 'p', name: 'a.plovanpack', displayPath: '~/a.plovanpack', size: 1, mime: 'application/octet-stream', url: null, source: 'export' } });");
    await page.getByText("Austauschpaket gespeichert: ~/a.plovanpack").waitFor();
    await bar.getByTestId("multibar-packing").waitFor({ state: "detached" });
    await context.close();
  });

  it("works by keyboard alone: search, arrows, Shift, inspector tag and Space", async () => {
    const { page, context } = await openLibrary();
    await page.keyboard.press("Control+f");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "library-search");
    await page.keyboard.type("datei-00001");
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("library_query").some((c) => c.args.req.text === "datei-00001"));
    await page.getByTestId("library-counter").getByText(/^10 von/).waitFor();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Backspace");
    await page.getByTestId("library-counter").getByText(/^2\.000 von/).waitFor();
    await page.getByTestId("cell-0").focus();
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "cell-1");
    assert.equal(await page.getByTestId("cell-1").getAttribute("aria-selected"), "true");
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("Shift+ArrowRight");
    await page.getByTestId("multibar").getByText("3 ausgewählt").waitFor();
    await page.keyboard.press("ArrowLeft");
    await page.getByTestId("entry-inspector").waitFor();
    await page.keyboard.press("t");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "tag-input");
    await page.keyboard.type("tasten");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("library_update_meta").length === 1);
    await page.getByTestId("cell-2").focus();
    await page.keyboard.press("Space");
    const quick = page.getByTestId("quick-view");
    await quick.getByRole("heading", { name: "datei-000002.png" }).waitFor();
    await page.keyboard.press("ArrowRight");
    await quick.getByRole("heading", { name: "datei-000003.svg" }).waitFor();
    await page.keyboard.press("Escape");
    await quick.waitFor({ state: "hidden" });
    await context.close();
  });

  it("has no serious or critical accessibility findings", async () => {
    const { page, context } = await openLibrary();
    await page.getByTestId("cell-7").click();
    const result = await new AxeBuilder({ page }).analyze();
    const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
    assert.deepEqual(bad.map((v) => `${v.id} ${v.nodes.map((n) => n.target + " " + (n.any[0]?.message ?? "")).join(" ")}`), []);
    await page.getByTestId("cell-8").click({ modifiers: ["Shift"] });
    const multi = await new AxeBuilder({ page }).analyze();
    assert.deepEqual(multi.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => v.id), []);
    await context.close();
  });

  it("keeps the theme's text contrast in grid and list whatever surround the previews have", async () => {
    const darkSettings = (surround) => ({
      value: { ...VIEW_FIXTURES.settings_get.value, ui: { ...VIEW_FIXTURES.settings_get.value.ui, theme: "ink", surround } },
    });
    for (const surround of [{ paper: "light", ink: "light" }, { paper: "dark", ink: "mid" }]) {
      const { page, context } = await openLibrary({ extra: { settings_get: darkSettings(surround) } });
      await page.getByTestId("cell-6").click();
      const contrast = async () =>
        (await new AxeBuilder({ page }).include('[data-testid="screen-library"]').withRules(["color-contrast"]).analyze()).violations.flatMap((v) =>
          v.nodes.map((n) => `${n.target} ${n.any[0]?.message ?? ""}`),
        );
      assert.deepEqual(await contrast(), [], `grid, ${JSON.stringify(surround)}`);
      // The thumbnails themselves sit on the chosen surround.
      const tile = await page.getByTestId("cell-0").locator(".library-cell-image").evaluate((el) => getComputedStyle(el).backgroundColor);
      assert.equal(tile, surround.ink === "light" ? "rgb(214, 214, 214)" : "rgb(119, 119, 119)");
      await page.getByRole("button", { name: "Liste" }).click();
      await page.getByTestId("row-0").waitFor();
      assert.deepEqual(await contrast(), [], `list, ${JSON.stringify(surround)}`);
      await context.close();
    }
  });

  it("fits the inspector's tag form and the sort choice into a 1024 × 680 window", async () => {
    const { page, context } = await openLibrary({ viewport: { width: 1024, height: 680 } });
    await page.getByTestId("cell-6").click();
    await page.keyboard.press("t");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "tag-input");
    const boxes = await page.evaluate(() => {
      const rect = (el) => el.getBoundingClientRect();
      const column = rect(document.querySelector(".stage-inspector-body"));
      const form = [...document.querySelectorAll(".library-tag-form > *")].map(rect);
      const select = document.querySelector(".title-bar select");
      const style = getComputedStyle(select);
      const canvas = document.createElement("canvas").getContext("2d");
      canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const textEnd = rect(select).left + parseFloat(style.paddingLeft) + canvas.measureText(select.selectedOptions[0].textContent).width;
      return {
        formInColumn: form.every((r) => r.left >= column.left && r.right <= column.right - parseFloat(getComputedStyle(document.querySelector(".stage-inspector-body")).paddingRight) + 0.5),
        fieldInWindow: rect(document.activeElement).bottom <= innerHeight && rect(document.activeElement).top >= 0,
        textBeforeCaret: textEnd <= rect(select.parentElement.querySelector(".select-caret")).left,
      };
    });
    assert.deepEqual(boxes, { formInColumn: true, fieldInWindow: true, textBeforeCaret: true });
    // Each added tag lengthens the list above the field; the field stays in the window after every add.
    const below = [];
    for (const tag of ["sommer", "drop", "entwurf", "meer", "strand", "abend"]) {
      await page.keyboard.type(tag);
      await page.keyboard.press("Enter");
      await page.locator(".library-tag-list .library-chip", { hasText: tag }).waitFor();
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const at = await page.evaluate(() => ({ focused: document.activeElement?.getAttribute("data-testid"), bottom: document.activeElement.getBoundingClientRect().bottom, height: innerHeight }));
      if (at.focused !== "tag-input" || at.bottom > at.height) below.push(`${tag}: ${JSON.stringify(at)}`);
    }
    assert.deepEqual(below, []);
    await context.close();
  });

  it("leaves screenshots of grid and list", async () => {
    const dir = screenshotDir();
    for (const { viewport, colorScheme } of LOOKS) {
      const { page, context } = await openLibrary({ viewport, colorScheme });
      await page.getByTestId("cell-6").click();
      await page.screenshot({ path: join(dir, `bibliothek-raster-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
      await page.getByRole("button", { name: "Liste" }).click();
      await page.getByTestId("row-0").waitFor();
      // However narrow the list between rail and inspector, every row shows its file's name.
      const names = await page.locator(".library-row-name").evaluateAll((els) => els.map((el) => ({ text: el.textContent?.trim() ?? "", width: el.getBoundingClientRect().width })));
      assert.ok(names.length > 0 && names.every((n) => n.text !== "" && n.width >= 100), `${viewport.width}: ${JSON.stringify(names.slice(0, 3))}`);
      await page.screenshot({ path: join(dir, `bibliothek-liste-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
      await context.close();
    }
  });
});
