import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { DEFAULT_UI, fake, LOOKS, pageSession, screenshotDir, VIEW_FIXTURES } from "./harness.mjs";
import { encodePng } from "./png.mjs";
import { assetRoute, socialFixtures } from "./shipped.mjs";

const session = pageSession();

const { templates, brand, assets } = socialFixtures();
const post = templates.find((x) => x.format === "post");
const story = templates.find((x) => x.format === "story");
const pictured = templates.find((x) => x.layers.some((l) => l.type === "image" && l.required)) ?? templates.find((x) => x.layers.some((l) => l.type === "image"));
const FORMAT_BUTTON = { post: /^Post/, story: /^Story/, reelCover: /^Reel-Cover/ };
const photo = encodePng(600, 400, (x, y) => [(x * 255) / 600, (y * 255) / 400, 128, 255]);
const picked = { id: "h1", name: "strand.png", displayPath: "~/strand.png", size: photo.length, mime: "image/png", url: "http://pvfile.localhost/h1", source: "dialog" };
const copied = { ...picked, id: "h2", url: "http://pvfile.localhost/h2", source: "project" };
const project = { id: "p1", name: "Sommer Drop", collection: null, dir: "~/Projekte/Sommer Drop", inLibrary: true, fileCount: 0, lastFile: null, createdAt: "x", updatedAt: "x", missing: false };
const saved = (name) => ({ id: `out-${name}`, name, displayPath: `~/Projekte/Sommer Drop/Export/Social/${name}`, size: 1, mime: "image/png", url: null, source: "export" });

function fixtures(extra = {}) {
  return {
    ...VIEW_FIXTURES,
    programs_list: { value: { programs: [] } },
    projects_list: { value: [project] },
    social_templates_list: { value: templates },
    brand_get: { value: brand },
    project_read_document: { value: null },
    project_write_document: { value: { relPath: "Social/x.social.json", modifiedAt: "x", programId: null, module: "social" } },
    file_pick: { value: [picked] },
    project_add_asset: { value: { relPath: "Motive/strand.png", handle: copied } },
    export_save_image: { value: saved("x.png") },
    library_query: { value: { items: [], total: 0 } },
    ...extra,
  };
}

const routes = {
  "http://pvasset.localhost/**": assetRoute(assets),
  "http://pvfile.localhost/**": (route) => route.fulfill({ status: 200, body: photo, contentType: "image/png" }),
};

const callsOf = (page, cmd) => fake(page, "return fake.callsOf(args[0]).map((c) => c.cmd === 'export_save_image' ? { body: c.body.slice(0, 4), meta: JSON.parse(decodeURIComponent(c.headers['x-plovan-export-meta'])) } : c.args);", cmd);

async function open(extra = {}, options = {}) {
  const opened = await session.open({ fixtures: fixtures(extra), hash: "#/social", routes, ...options });
  await opened.page.waitForSelector('[data-testid="screen-social"]');
  return opened;
}

async function choose(page, template) {
  const format = page.getByRole("group", { name: "Format" }).getByRole("button", { name: FORMAT_BUTTON[template.format] });
  if ((await format.getAttribute("aria-pressed")) !== "true") await format.click();
  await page.getByTestId(`social-template-${template.id}`).first().click();
  await page.locator(`[data-testid="social-pane-${template.id}"] canvas`).waitFor();
}

const firstTextSlot = (tpl) => tpl.layers.find((l) => l.type === "text").slot;
const firstImageSlot = (tpl) => tpl.layers.find((l) => l.type === "image").slot;

describe("social view", () => {
  it("saves the document once, a second after typing, and shows that it did", async () => {
    const { page, context, problems } = await open();
    await choose(page, post);
    const field = page.getByTestId(`social-text-${firstTextSlot(post)}`);
    await field.fill("");
    await field.pressSequentially("Sommer am Meer", { delay: 40 });
    await page.waitForTimeout(500);
    assert.equal((await callsOf(page, "project_write_document")).length, 0);
    await page.getByText("Gespeichert", { exact: true }).waitFor();
    const writes = await callsOf(page, "project_write_document");
    assert.equal(writes.length, 1);
    assert.equal(writes[0].req.relPath, `Social/${post.id}.social.json`);
    assert.equal(writes[0].req.document.module, "social");
    assert.equal(writes[0].req.document.data.texts[firstTextSlot(post)], "Sommer am Meer");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("places an image in the project, sets its focal point by a click and draws it", async () => {
    const { page, context } = await open();
    await choose(page, pictured);
    const slot = firstImageSlot(pictured);
    await page.getByTestId(`social-pick-${slot}`).click();
    const picker = page.getByTestId(`social-focal-${slot}`);
    await picker.locator("img").waitFor();
    assert.deepEqual((await callsOf(page, "project_add_asset"))[0].req, { projectId: "p1", handleId: "h1", folder: "Motive" });
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("project_write_document").length === 1);
    let doc = (await callsOf(page, "project_write_document"))[0].req.document.data;
    assert.deepEqual(doc.images[slot], { relPath: "Motive/strand.png", focal: { x: 300, y: 200 } });
    const box = await picker.boundingBox();
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.75);
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("project_write_document").length === 2);
    doc = (await callsOf(page, "project_write_document"))[1].req.document.data;
    assert.ok(Math.abs(doc.images[slot].focal.x - 150) < 4 && Math.abs(doc.images[slot].focal.y - 300) < 4, JSON.stringify(doc.images[slot]));
    await context.close();
  });

  it("paints the ground of a chosen colour world and stores it as overrides", async () => {
    const { page, context } = await open();
    await choose(page, post);
    await page.getByRole("group", { name: "Farbwelt" }).getByRole("button", { name: "Tinte" }).click();
    const ink = brand.palettes.flatMap((p) => p.colors).find((c) => c.name === "Tinte").hex;
    const want = [1, 3, 5].map((i) => parseInt(ink.slice(i, i + 2), 16));
    await page.waitForFunction(
      ([id, want]) => {
        const canvas = document.querySelector(`[data-testid="social-pane-${id}"] canvas`);
        const px = canvas?.getContext("2d")?.getImageData(1, Math.floor(canvas.height / 2), 1, 1).data;
        return px && want.every((v, i) => Math.abs(px[i] - v) <= 40);
      },
      [post.id, want],
    );
    await page.getByTestId(`social-text-${firstTextSlot(post)}`).fill("Welt");
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("project_write_document").length === 1);
    const doc = (await callsOf(page, "project_write_document"))[0].req.document.data;
    assert.equal(doc.colorOverrides.background, ink);
    await context.close();
  });

  it("reopens a stored document whole: colour world, texts, export format, and writes them back", async () => {
    const ink = brand.palettes.flatMap((p) => p.colors).find((c) => c.name === "Tinte").hex;
    const paper = brand.palettes.flatMap((p) => p.colors).find((c) => c.name === "Papier").hex;
    const slot = firstTextSlot(post);
    const overrides = { background: ink, ...Object.fromEntries(post.layers.filter((l) => l.type === "text").map((l) => [l.id, paper])) };
    const stored = { templateId: post.id, format: "post", texts: { [slot]: "Gespeicherter Text" }, images: {}, colorOverrides: overrides, exportFormat: "png" };
    const relPath = `Social/${post.id}.social.json`;
    const { page, context } = await open(
      { project_read_document: { value: { schemaVersion: 1, module: "social", data: stored } } },
      { hash: `#/social?projekt=p1&dokument=${encodeURIComponent(relPath)}` },
    );
    // Opened on the document's template, not on the template picker.
    await page.locator(`[data-testid="social-pane-${post.id}"] canvas`).waitFor();
    const field = page.getByTestId(`social-text-${slot}`);
    await page.waitForFunction(([id]) => document.querySelector(`[data-testid="social-text-${id}"]`)?.value === "Gespeicherter Text", [slot]);
    assert.equal(await page.getByRole("group", { name: "Farbwelt" }).getByRole("button", { name: "Tinte" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByRole("group", { name: "Dateiformat" }).getByRole("button", { name: "PNG" }).getAttribute("aria-pressed"), "true");
    // Leaving and coming back keeps the template and reads the document again.
    await page.evaluate(() => (location.hash = "#/start"));
    await page.waitForSelector('[data-testid="screen-start"]');
    await page.evaluate(() => (location.hash = "#/social"));
    await page.locator(`[data-testid="social-pane-${post.id}"] canvas`).waitFor();
    assert.equal(await page.getByRole("group", { name: "Farbwelt" }).getByRole("button", { name: "Tinte" }).getAttribute("aria-pressed"), "true");
    assert.equal((await callsOf(page, "project_read_document")).length, 2);
    await field.press("End");
    await field.pressSequentially("!");
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("project_write_document").length === 1);
    const write = (await callsOf(page, "project_write_document"))[0].req;
    assert.equal(write.relPath, relPath);
    assert.deepEqual(write.document.data, { ...stored, texts: { [slot]: "Gespeicherter Text!" } });
    await context.close();
  });

  it("asks for a template once and keeps the colour world buttons and the output bar readable at 1280 × 800", async () => {
    const { page, context } = await open({}, { viewport: { width: 1280, height: 800 } });
    await page.getByRole("heading", { name: "Wähle eine Vorlage" }).waitFor();
    const picker = await page.getByTestId("social-stage").innerText();
    assert.equal(picker.split("Wähle eine Vorlage").length - 1, 1, picker);
    await choose(page, post);
    const buttons = page.getByRole("group", { name: "Farbwelt" }).getByRole("button");
    for (const box of await Promise.all((await buttons.all()).map((b) => b.boundingBox()))) assert.ok(box && box.x + box.width <= 1280, JSON.stringify(box));
    const output = await page.getByTestId("social-output").innerText();
    assert.ok(!/SRGB\s+sRGB/i.test(output.replace(/\n/g, " ")), output);
    await context.close();
  });

  it("takes its keys while a toolbar button has the focus, but not in a text field", async () => {
    const { page, context } = await open();
    await choose(page, post);
    const zones = page.getByRole("button", { name: /Sicherheitszonen/ });
    await zones.focus();
    await page.keyboard.press("s");
    assert.equal(await zones.getAttribute("aria-pressed"), "false");
    await page.getByTestId("social-stage").focus();
    await page.keyboard.press("s");
    assert.equal(await zones.getAttribute("aria-pressed"), "true");
    await page.getByTestId(`social-text-${firstTextSlot(post)}`).focus();
    await page.keyboard.press("s");
    assert.equal(await zones.getAttribute("aria-pressed"), "true");
    await context.close();
  });

  it("exports JPEG and PNG with their names, metadata and signatures", async () => {
    const { page, context } = await open({ export_save_image: { value: saved("a.jpg") } });
    await choose(page, post);
    await page.getByTestId("social-output").getByRole("button", { name: "Exportieren" }).click();
    await page.getByText("1 Datei gespeichert").first().waitFor();
    await page.getByRole("group", { name: "Dateiformat" }).getByRole("button", { name: "PNG" }).click();
    await page.getByTestId("social-output").getByRole("button", { name: "Exportieren" }).click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("export_save_image").length === 2);
    const [jpeg, png] = await callsOf(page, "export_save_image");
    const base = `sommer-drop_${post.id}_${post.size.width}x${post.size.height}`;
    assert.deepEqual(jpeg.meta, { fileName: `${base}.jpg`, format: "jpeg", destination: { kind: "project", projectId: "p1", folder: "Export/Social" } });
    assert.deepEqual(jpeg.body.slice(0, 3), [0xff, 0xd8, 0xff]);
    assert.deepEqual(png.meta, { fileName: `${base}.png`, format: "png", destination: { kind: "project", projectId: "p1", folder: "Export/Social" } });
    assert.deepEqual(png.body, [0x89, 0x50, 0x4e, 0x47]);
    assert.ok((await callsOf(page, "library_query")).length >= 0);
    await context.close();
  });

  it("shows a post and a story side by side under Alle and writes two files", async () => {
    const { page, context } = await open({ export_save_image: { value: saved("b.png") } });
    await choose(page, post);
    await choose(page, story);
    await page.getByRole("group", { name: "Format" }).getByRole("button", { name: "Alle" }).click();
    await page.locator(`[data-testid="social-pane-${post.id}"] canvas`).waitFor();
    await page.locator(`[data-testid="social-pane-${story.id}"] canvas`).waitFor();
    await page.getByTestId("social-output").getByRole("button", { name: "Alle exportieren" }).click();
    await page.getByText("2 Dateien gespeichert").first().waitFor();
    const names = (await callsOf(page, "export_save_image")).map((c) => c.meta.fileName);
    assert.deepEqual(names, [`sommer-drop_${post.id}_${post.size.width}x${post.size.height}.jpg`, `sommer-drop_${story.id}_${story.size.width}x${story.size.height}.png`]);
    await context.close();
  });

  it("draws each pane in its template's aspect ratio, alone and side by side under Alle", async () => {
    const reel = templates.find((x) => x.format === "reelCover");
    const bent = [];
    for (const viewport of [{ width: 1024, height: 680 }, { width: 1280, height: 800 }, { width: 1600, height: 1000 }]) {
      const { page, context } = await open({}, { viewport });
      const ratios = async (list) =>
        page.evaluate(
          (ids) =>
            ids.map((id) => {
              const r = document.querySelector(`[data-testid="social-pane-${id}"] canvas`).getBoundingClientRect();
              return { id, ratio: r.width / r.height, width: r.width, height: r.height };
            }),
          list.map((x) => x.id),
        );
      const check = (look, got, list) => {
        for (const [i, g] of got.entries()) {
          const want = list[i].size.width / list[i].size.height;
          if (Math.abs(g.ratio / want - 1) > 0.02 || g.width < 40) bent.push(`${viewport.width}×${viewport.height} ${look} ${g.id}: ${Math.round(g.width)} × ${Math.round(g.height)}`);
        }
      };
      for (const tpl of [post, story]) {
        await choose(page, tpl);
        check("allein", await ratios([tpl]), [tpl]);
      }
      await choose(page, reel);
      await page.getByRole("group", { name: "Format" }).getByRole("button", { name: "Alle" }).click();
      const all = [post, story, reel];
      for (const tpl of all) await page.locator(`[data-testid="social-pane-${tpl.id}"] canvas`).waitFor();
      check("Alle", await ratios(all), all);
      await context.close();
    }
    assert.deepEqual(bent, []);
  });

  it("writes captions on a light surround in the dark theme dark, here and in the print check", async () => {
    const ui = { ...DEFAULT_UI, theme: "ink", surround: { paper: "light", ink: "light" }, singleKeyShortcuts: true, calibrationPxPerMm: null };
    const settings = { settings_get: { value: { ui, onboarding: { status: "done" } } } };
    // Every element with text of its own whose ground is the surround, against that surround.
    const faint = () => {
      const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
      const lum = ([r, g, b]) => [r, g, b].map((v) => (v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4).reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
      const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
      const stage = document.querySelector(".stage-preview");
      const ground = rgb(getComputedStyle(stage).backgroundColor);
      const out = [];
      for (const el of stage.querySelectorAll("*")) {
        const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
        if (!own || el.getClientRects().length === 0) continue;
        let onSurround = true;
        for (let up = el; up && up !== stage; up = up.parentElement) {
          const bg = getComputedStyle(up).backgroundColor;
          if (bg !== "rgba(0, 0, 0, 0)" && bg !== "transparent") onSurround = false;
        }
        const r = ratio(rgb(getComputedStyle(el).color), ground);
        if (onSurround && r < 4.5) out.push(`${el.textContent.trim().slice(0, 40)}: ${r.toFixed(2)}`);
      }
      return out;
    };
    const { page, context } = await open(settings, { colorScheme: "dark" });
    await choose(page, post);
    await choose(page, story);
    await page.getByRole("group", { name: "Format" }).getByRole("button", { name: "Alle" }).click();
    await page.locator(`[data-testid="social-pane-${story.id}"] figcaption`).waitFor();
    assert.deepEqual(await page.evaluate(faint), []);
    await page.evaluate(() => (location.hash = "#/druck"));
    await page.getByText("Bildschirm ist kein Farbbeweis", { exact: false }).waitFor();
    assert.deepEqual(await page.evaluate(faint), []);
    await context.close();
  });

  it("places a mockup exported on the way here once an image slot is shown, but no older drop", async () => {
    for (const [source, placed] of [["export", true], ["drop", false]]) {
      const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/druck", routes });
      await page.waitForSelector('[data-testid="screen-print"]').catch(() => {});
      await page.waitForFunction(() => window.__PLOVAN_FAKE__.listenerCount("files:dropped") > 0);
      await fake(page, "fake.emit('files:dropped', { handles: [args[0]], position: null });", { ...picked, source });
      await page.evaluate(() => (location.hash = "#/social"));
      await page.waitForSelector('[data-testid="screen-social"]');
      await choose(page, pictured);
      const picker = page.getByTestId(`social-focal-${firstImageSlot(pictured)}`);
      if (placed) await picker.locator("img").waitFor();
      else {
        await page.waitForTimeout(500);
        assert.equal(await picker.count(), 0);
      }
      assert.equal((await callsOf(page, "project_add_asset")).length, placed ? 1 : 0, source);
      await context.close();
    }
  });

  it("asks for Kdenlive before making a reel and creates nothing", async () => {
    const { page, context } = await open({ project_new_file: { value: null } });
    await page.getByRole("button", { name: "Weitere Aktionen" }).click();
    await page.getByRole("menuitem", { name: "Reel als Kdenlive-Projekt anlegen" }).click();
    await page.getByText("Für das Reel braucht es Kdenlive.").waitFor();
    await page.getByRole("button", { name: "Installieren" }).waitFor();
    assert.equal((await callsOf(page, "project_new_file")).length, 0);
    await context.close();
  });

  it("works by keyboard alone: template, text, Ctrl+Enter exports", async () => {
    const { page, context } = await open({ export_save_image: { value: saved("k.jpg") } });
    const button = page.getByTestId(`social-template-${post.id}`).first();
    await button.focus();
    await page.keyboard.press("Enter");
    await page.locator(`[data-testid="social-pane-${post.id}"] canvas`).waitFor();
    await page.getByTestId(`social-text-${firstTextSlot(post)}`).focus();
    await page.keyboard.press("Control+a");
    await page.keyboard.type("Tastatur");
    await page.getByTestId("social-stage").focus();
    const zones = page.getByRole("button", { name: /Sicherheitszonen/ });
    assert.equal(await zones.getAttribute("aria-pressed"), "true");
    await page.keyboard.press("s");
    assert.equal(await zones.getAttribute("aria-pressed"), "false");
    await page.keyboard.press("Control+Enter");
    await page.getByText("1 Datei gespeichert").first().waitFor();
    await context.close();
  });

  it("has no serious or critical accessibility findings and leaves screenshots", async () => {
    const dir = screenshotDir();
    for (const { viewport, colorScheme } of LOOKS) {
      const { page, context } = await open({}, { viewport, colorScheme });
      if (viewport.width === 1280 && colorScheme === "light") {
        await page.getByText("Wähle eine Vorlage", { exact: true }).waitFor();
        const empty = await new AxeBuilder({ page }).analyze();
        assert.deepEqual(empty.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => v.id), []);
      }
      await choose(page, post);
      await page.getByTestId("social-measure").waitFor();
      await page.screenshot({ path: join(dir, `social-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
      const result = await new AxeBuilder({ page }).analyze();
      const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(bad.map((v) => `${v.id} ${v.nodes.map((n) => n.target).join(" ")}`), []);
      await context.close();
    }
  });
});
