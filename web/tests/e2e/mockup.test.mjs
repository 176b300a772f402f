import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { fake, LOOKS, pageSession, screenshotDir, VIEW_FIXTURES } from "./harness.mjs";
import { decodePng, encodePng } from "./png.mjs";
import { mockupFixtures } from "./shipped.mjs";

const session = pageSession();

const { templates, brand, profiles, assets } = mockupFixtures();
// A red disc on transparent ground.
const motif = encodePng(400, 400, (x, y) => ((x - 200) ** 2 + (y - 200) ** 2 < 150 ** 2 ? [220, 30, 30, 255] : [0, 0, 0, 0]));
const picked = { id: "h1", name: "Grüße Ä.png", displayPath: "~/Grüße Ä.png", size: motif.length, mime: "image/png", url: "http://pvfile.localhost/h1", source: "dialog" };
const project = { id: "p1", name: "Sommer Drop", collection: null, dir: "~/Projekte/Sommer Drop", inLibrary: true, fileCount: 0, lastFile: null, createdAt: "x", updatedAt: "x", missing: false };
const saved = (name) => ({ id: `out-${name}`, name, displayPath: `~/Projekte/Sommer Drop/Mockups/${name}`, size: 1, mime: "image/png", url: null, source: "export" });

function fixtures(extra = {}) {
  return {
    ...VIEW_FIXTURES,
    programs_list: { value: { programs: [] } },
    projects_list: { value: [project] },
    mockup_templates_list: { value: templates },
    brand_get: { value: brand },
    print_profiles_list: { value: profiles },
    file_pick: { value: [picked] },
    project_add_asset: { value: { relPath: "Motive/Grüße Ä.png", handle: { ...picked, id: "h2", url: "http://pvfile.localhost/h2", source: "project" } } },
    project_write_document: { value: { relPath: "Mockups/x.mockup.json", modifiedAt: "x", programId: null, module: "mockup" } },
    export_save_image: { value: saved("a.png") },
    library_query: { value: { items: [], total: 0 } },
    ...extra,
  };
}

const routes = {
  "http://pvasset.localhost/**": (route) => {
    const body = assets(decodeURIComponent(new URL(route.request().url()).pathname.slice(1)));
    return body ? route.fulfill({ status: 200, body, contentType: "image/png" }) : route.fulfill({ status: 404, body: "" });
  },
  "http://pvfile.localhost/**": (route) => route.fulfill({ status: 200, body: motif, contentType: "image/png" }),
};

const exports = (page) =>
  fake(page, "return fake.callsOf('export_save_image').map((c) => ({ body: c.body, meta: JSON.parse(decodeURIComponent(c.headers['x-plovan-export-meta'])) }));");

async function open(extra = {}, options = {}) {
  const opened = await session.open({ fixtures: fixtures(extra), hash: "#/mockups", routes, ...options });
  await opened.page.waitForSelector('[data-testid="screen-mockup"]');
  return opened;
}

async function withMotif(extra, options) {
  const opened = await open(extra, options);
  await opened.page.getByTestId("mockup-pick").click();
  await opened.page.getByText("Grüße Ä.png").first().waitFor();
  return opened;
}

// A mockup document stored in project p1, opened by its route as a project's file list does.
const STORED_DOCUMENT = {
  relPath: "Mockups/gruesse-ae-png.mockup.json",
  stored: {
    templateId: "tee-back",
    colorId: "navy",
    design: { relPath: "Motive/Grüße Ä.png" },
    placement: { widthMm: 200, offsetTopMm: 80, offsetCenterMm: 10 },
    background: { kind: "color", hex: "#f4f1ea" },
    exportSizePx: { width: 1080, height: 1920 },
  },
};

const openStored = (extra = {}) =>
  open(
    {
      project_read_document: { value: { schemaVersion: 1, module: "mockup", data: STORED_DOCUMENT.stored } },
      project_file_handle: { value: { ...picked, id: "h3", url: "http://pvfile.localhost/h3", source: "project" } },
      ...extra,
    },
    { hash: `#/mockups?projekt=p1&dokument=${encodeURIComponent(STORED_DOCUMENT.relPath)}` },
  );

// Whether a canvas shows more than one colour: the garment and the motif.
const painted = (page, selector) =>
  page.waitForFunction((selector) => {
    const c = document.querySelector(selector);
    if (!c || c.width < 2) return false;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let red = 0;
    let garment = 0;
    for (let i = 0; i < d.length; i += 4 * 7) {
      if (d[i + 3] > 200 && d[i] > 150 && d[i + 1] < 90) red++;
      else if (d[i + 3] > 200) garment++;
    }
    return red > 0 && garment > 0;
  }, selector);

describe("mockup view", () => {
  it("renders the preview in the worker and the contact sheet of every offered colour", async () => {
    const { page, context, problems } = await withMotif();
    await painted(page, '[data-testid="mockup-preview"]');
    assert.equal(await page.getByTestId("mockup-stage").getAttribute("data-renderer-mode"), "worker");
    const size = await page.getByTestId("mockup-preview").evaluate((c) => [c.width, c.height]);
    assert.deepEqual(size, [1000, 1250]);
    await page.getByTestId("mockup-stage").focus();
    await page.keyboard.press("k");
    const offered = templates[0] && brand.garmentColors.filter((g) => templates.find((x) => x.id === "tee-front").variants.some((v) => v.colorIds.includes(g.id)));
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="mockup-sheet"] canvas').length === n, offered.length);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("exports two colours as two PNGs with their names and meta", async () => {
    const { page, context } = await withMotif();
    await page.getByTestId("mockup-export-weiss").check();
    await page.getByTestId("mockup-output").getByRole("button", { name: "Mockups exportieren" }).click();
    await page.getByText("2 Mockups gespeichert in ~/Projekte/Sommer Drop/Mockups").waitFor({ timeout: 60_000 });
    const sent = await exports(page);
    assert.deepEqual(
      sent.map((s) => s.meta),
      ["schwarz", "weiss"].map((c) => ({ fileName: `gruesse-ae_tee-${c}_mockup.png`, format: "png", destination: { kind: "project", projectId: "p1", folder: "Mockups" } })),
    );
    for (const s of sent) {
      const png = decodePng(Uint8Array.from(s.body));
      assert.deepEqual([png.width, png.height], [2000, 2500]);
    }
    await page.getByRole("button", { name: "Als Social-Bild weiter" }).click();
    await page.waitForSelector('[data-testid="screen-social"]');
    // Coming back, the motif is still the one chosen, not the mockup handed on.
    await page.evaluate(() => (location.hash = "#/mockups"));
    await page.getByTestId("mockup-preview").waitFor();
    assert.equal(await page.getByRole("region", { name: "Motiv" }).getByText("Grüße Ä.png").count(), 1);
    assert.equal((await fake(page, "return fake.callsOf('project_add_asset').length;")), 1);
    await context.close();
  });

  // The renderer keeps its surfaces from one paint to the next, over a transparent stage paints the
  // shirt straight onto the result, and keeps the displaced motif for the next colour: nothing of
  // the white shirt may show in the black one after it, nor may a kept motif differ from a new one.
  const paper = brand.palettes.flatMap((p) => p.colors).find((c) => c.name === "Papier").hex;
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  for (const [stage, corner] of [["transparent", [0, 0, 0, 0]], ["paper", [...rgb(paper), 255]]]) {
    it(`paints an export the same whatever it painted before, on the ${stage} stage`, async () => {
      const { page, context } = await withMotif();
      await page.getByLabel("Bühne hinter dem Shirt").selectOption(stage);
      const run = async (colors, n) => {
        for (const c of ["schwarz", "weiss"]) await page.getByTestId(`mockup-export-${c}`).setChecked(colors.includes(c));
        await page.getByTestId("mockup-output").getByRole("button", { name: "Mockups exportieren" }).click();
        await page.waitForFunction((n) => window.__PLOVAN_FAKE__.callsOf("export_save_image").length === n, n);
      };
      await run(["schwarz"], 1);
      await run(["weiss"], 2);
      await run(["schwarz"], 3);
      const [first, other, again] = (await exports(page)).map((s) => decodePng(Uint8Array.from(s.body)));
      assert.ok(first.pixels.equals(again.pixels));
      assert.ok(!first.pixels.equals(other.pixels));
      // The mask leaves the shirt with the motif on it, and the stage around it.
      let around = 0;
      let motif = 0;
      let shirt = 0;
      for (let i = 0; i < first.pixels.length; i += 4) {
        const px = [...first.pixels.subarray(i, i + 4)];
        if (px.every((v, k) => v === corner[k])) around++;
        else if (px[3] === 255 && px[0] > 150 && px[1] < 90) motif++;
        else if (px[3] === 255) shirt++;
      }
      const total = first.width * first.height;
      assert.ok(around > total / 4 && shirt > total / 4 && motif > 0, JSON.stringify({ around, shirt, motif }));
      for (const [x, y] of [[0, 0], [first.width - 1, 0], [0, first.height - 1], [first.width - 1, first.height - 1]]) {
        const o = (y * first.width + x) * 4;
        assert.deepEqual([...first.pixels.subarray(o, o + 4)], corner);
      }
      await context.close();
    });
  }

  it("blocks the export without a motif and without an export colour, and stores the document", async () => {
    const { page, context } = await open();
    const bar = page.getByTestId("mockup-output");
    await bar.getByText("Erst ein Motiv wählen").waitFor();
    await page.getByTestId("mockup-pick").click();
    await page.getByText("Grüße Ä.png").first().waitFor();
    await page.getByTestId("mockup-export-schwarz").uncheck();
    await bar.getByText("Erst eine Farbe wählen").waitFor();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("project_write_document").length > 0);
    const [write] = await fake(page, "return fake.callsOf('project_write_document').map((c) => c.args.req);");
    assert.equal(write.relPath, "Mockups/gruesse-ae-png.mockup.json");
    assert.deepEqual(write.document.data.design, { relPath: "Motive/Grüße Ä.png" });
    assert.deepEqual(write.document.data.exportSizePx, { width: 2000, height: 2500 });
    await context.close();
  });

  it("works by keyboard alone: motif, width, Ctrl+Enter exports", async () => {
    const { page, context } = await open({ export_save_image: { value: saved("k.png") } });
    await page.getByTestId("mockup-pick").focus();
    await page.keyboard.press("Enter");
    await page.getByText("Grüße Ä.png").first().waitFor();
    await page.getByTestId("mockup-width").focus();
    await page.keyboard.press("Control+a");
    await page.keyboard.type("150");
    await page.keyboard.press("Tab");
    assert.equal(await page.getByTestId("mockup-width").inputValue(), "150,0");
    await page.keyboard.press("Control+Enter");
    await page.getByText("1 Mockup gespeichert", { exact: false }).first().waitFor({ timeout: 60_000 });
    await context.close();
  });

  it("shows that it works until the first preview is drawn, and names the file format once", async () => {
    let release;
    const held = new Promise((r) => (release = r));
    const slowRoutes = { ...routes, "http://pvasset.localhost/**": async (route) => (await held, routes["http://pvasset.localhost/**"](route)) };
    const { page, context } = await open({}, { routes: slowRoutes });
    await page.getByTestId("mockup-loading").getByText("Vorschau wird vorbereitet").waitFor();
    release();
    await page.getByTestId("mockup-preview").waitFor();
    assert.equal(await page.getByTestId("mockup-loading").count(), 0);
    const bar = (await page.getByTestId("mockup-output").innerText()).replace(/\s+/g, " ");
    assert.ok(!/PNG PNG/i.test(bar) && /Dateiformat PNG/i.test(bar), bar);
    await context.close();
  });

  it("opens a stored document on its choices, keeps them when left and reopened, and writes them back whole", async () => {
    const { relPath, stored } = STORED_DOCUMENT;
    const { page, context } = await openStored();
    const check = async () => {
      await page.waitForFunction(() => document.querySelector('[data-testid="mockup-width"]')?.value === "200,0");
      assert.equal(await page.getByTestId("mockup-top").inputValue(), "80,0");
      assert.equal(await page.getByTestId("mockup-center").inputValue(), "10,0");
      assert.equal(await page.getByRole("radio", { name: "Navy" }).getAttribute("aria-checked"), "true");
      assert.equal(await page.getByRole("button", { name: "hinten", exact: true }).getAttribute("aria-pressed"), "true");
      assert.equal(await page.getByLabel("Bühne hinter dem Shirt").inputValue(), "paper");
      assert.equal(await page.getByLabel("Ausgabegröße").inputValue(), "story");
      await page.getByText("Grüße Ä.png").first().waitFor();
    };
    await check();
    assert.deepEqual((await fake(page, "return fake.callsOf('project_read_document').map((c) => c.args.req);"))[0], { projectId: "p1", relPath });
    await page.evaluate(() => (location.hash = "#/start"));
    await page.waitForSelector('[data-testid="screen-start"]');
    await page.evaluate(() => (location.hash = "#/mockups"));
    await check();
    await page.getByTestId("mockup-width").fill("210");
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("project_write_document").some((c) => c.args.req.document.data.placement.widthMm === 210));
    const writes = await fake(page, "return fake.callsOf('project_write_document').map((c) => c.args.req);");
    const last = writes[writes.length - 1];
    assert.equal(last.relPath, relPath);
    assert.deepEqual(last.document.data, { ...stored, placement: { ...stored.placement, widthMm: 210 } });
    await context.close();
  });

  it("keeps a stored brand backdrop when the brand answers after the document", async () => {
    const { stored } = STORED_DOCUMENT;
    const { page, context } = await openStored({ brand_get: { value: brand, hold: true } });
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("project_read_document").length > 0 && window.__PLOVAN_FAKE__.callsOf("mockup_templates_list").length > 0);
    // Time for a restore that does not wait for the brand to happen first.
    await page.waitForTimeout(300);
    await page.evaluate((b) => window.__PLOVAN_FAKE__.release("brand_get", { value: b }), brand);
    await page.waitForFunction(() => document.querySelector('[data-testid="mockup-width"]')?.value === "200,0");
    assert.equal(await page.getByLabel("Bühne hinter dem Shirt").inputValue(), "paper");
    await page.getByTestId("mockup-width").fill("210");
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("project_write_document").some((c) => c.args.req.document.data.placement.widthMm === 210));
    const writes = await fake(page, "return fake.callsOf('project_write_document').map((c) => c.args.req.document.data.background);");
    assert.deepEqual(writes, writes.map(() => stored.background));
    await context.close();
  });

  it("toggles the contact sheet by its key while the surround button has the focus", async () => {
    const { page, context } = await withMotif();
    await page.getByRole("button", { name: /Umfeld wechseln/ }).focus();
    await page.keyboard.press("k");
    await page.getByTestId("mockup-sheet").waitFor();
    assert.equal(await page.getByRole("button", { name: /Kontaktbogen/ }).getAttribute("aria-pressed"), "true");
    await context.close();
  });

  it("has no serious or critical accessibility findings and leaves screenshots", async () => {
    const dir = screenshotDir();
    for (const { viewport, colorScheme } of LOOKS) {
      const { page, context } = await withMotif({}, { viewport, colorScheme });
      await painted(page, '[data-testid="mockup-preview"]');
      await page.screenshot({ path: join(dir, `mockup-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
      const result = await new AxeBuilder({ page }).analyze();
      const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(bad.map((v) => `${v.id} ${v.nodes.map((n) => n.target).join(" ")}`), []);
      await context.close();
    }
  });
});
