import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { callsOf, fake, pageSession, screenshotDir, VIEW_FIXTURES } from "./harness.mjs";
import { decodePng, encodePng } from "./png.mjs";

const session = pageSession();

// A 2 × 2 picture: the compare view needs an image that loads under the page's policy.
const PIXELS =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4AWP8z8DwHwQYGBgY/jMwMAAAmQkD/ZQ1+rsAAAAASUVORK5CYII=";
const source = { id: "src", name: "motiv.png", displayPath: "~/motiv.png", size: 1000, mime: "image/png", url: PIXELS, source: "dialog" };
const cut = { id: "cut", name: "motiv_freigestellt.png", displayPath: "~/.cache/motiv_freigestellt.png", size: 900, mime: "image/png", url: PIXELS, source: "export" };
const saved = { id: "saved", name: "motiv_freigestellt.png", displayPath: "~/Bibliothek/Export/motiv_freigestellt.png", size: 900, mime: "image/png", url: PIXELS, source: "library" };

const profile = {
  id: "shirtigo-tee-front",
  title: "T-Shirt vorne",
  techniques: ["dtg"],
  printAreaMm: { width: 300, height: 400 },
  alpha: { warnShare: 0.05 },
};

const report = {
  file: { name: cut.name, format: "png", widthPx: 5000, heightPx: 3000, fileBytes: 900 },
  alpha: { present: true, semiAreaShareOfVisible: 0.012, ghostPixelCount: 0 },
  placement: { effectiveDpi: 300 },
  findings: [],
};

function fixtures(extra = {}) {
  return {
    ...VIEW_FIXTURES,
    programs_list: { value: { programs: [] } },
    projects_list: { value: [] },
    bgremove_status: { value: { colorKeyAvailable: true, modelFeature: false, runtimeInstalled: false, models: [] } },
    print_profiles_list: { value: [profile] },
    brand_get: { value: { collections: [], garmentColors: [{ id: "schwarz", name: "Schwarz", hex: "#111111", textileHex: "#111111", providerColorName: null, heather: false }], palettes: [], fonts: [], logos: [] } },
    file_pick: { value: [source] },
    bgremove_run: { value: cut, messages: [{ type: "started", jobId: "j1" }, { type: "stage", stage: "load" }, { type: "stage", stage: "encode" }, { type: "finished" }] },
    printcheck_analyze: { value: report },
    library_import: { value: [{ id: "e1", kind: "image", relPath: "Export/motiv_freigestellt.png" }] },
    library_entry_handle: { value: saved },
    library_query: { value: { entries: [], total: 0 } },
    library_status: { value: {} },
    ...extra,
  };
}

async function openWithFile(extra, options = {}) {
  const opened = await session.open({ fixtures: fixtures(extra), hash: "#/freistellen", ...options });
  await opened.page.waitForSelector('[data-testid="screen-cutout"]');
  await opened.page.getByRole("button", { name: "Datei wählen" }).first().click();
  await opened.page.waitForSelector('[data-testid="cutout-compare"]');
  return opened;
}

describe("cutout", () => {
  it("runs through its stages with the tolerance as a fraction, measures, and switches the backdrop", async () => {
    const { page, context, problems } = await openWithFile({ bgremove_run: { hold: true } });
    assert.equal(await page.getByTestId("cutout-compare").getAttribute("data-backdrop"), "checker");
    await page.getByTestId("cutout-run").click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.heldCount("bgremove_run") === 1);
    const [args] = await callsOf(page, "bgremove_run");
    assert.deepEqual(args.req, { handleId: "src", method: { kind: "colorKey", tolerance: 0.24, sample: "corners" } });
    await page.getByTestId("cutout-run").getByText("Freistellen läuft").waitFor();
    const channel = args.onEvent.channelId ?? args.onEvent;
    await fake(page, "fake.send(args[0], { type: 'started', jobId: 'j1' }); fake.send(args[0], { type: 'stage', stage: 'infer' });", channel);
    await page.getByTestId("cutout-run").getByText("Hintergrund erkennen").waitFor();
    await page.getByTestId("cutout-stage").getByText("Hintergrund erkennen").waitFor();
    await fake(page, "fake.send(args[0], { type: 'stage', stage: 'encode' }); fake.release('bgremove_run', { value: args[1] });", channel, cut);
    await page.getByTestId("cutout-run").getByText("Erneut freistellen").waitFor();
    await page.getByText("Kanten sauber").waitFor();
    await page.getByText("Fertig. Prüfe die Kanten auf der Textilfarbe.").waitFor();
    assert.equal(await page.getByTestId("cutout-compare").getAttribute("data-backdrop"), "garment");
    const [analysis] = await callsOf(page, "printcheck_analyze");
    assert.deepEqual(analysis.req, { handleId: "cut", profileId: profile.id, garmentColorId: "schwarz" });
    await page.getByText("5000 × 3000 px").first().waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("names the image's size when memory does not suffice", async () => {
    const { page, context } = await openWithFile({ bgremove_run: { error: { kind: "imageTooLarge", widthPx: 9000, heightPx: 6000 } } });
    await page.getByTestId("cutout-run").click();
    const notice = page.getByTestId("cutout-error");
    await notice.getByText("Für dieses Bild (9000 × 6000 px) reicht der Speicher nicht. Verkleinere es auf 4000 px.").waitFor();
    assert.equal(await notice.locator(".notice-text").count(), 0);
    await context.close();
  });

  it("compares the original on its ground with the result on the chosen backdrop only", async () => {
    const dataUrl = (png) => `data:image/png;base64,${Buffer.from(png).toString("base64")}`;
    const green = { ...source, url: dataUrl(encodePng(40, 40, () => [0, 200, 0, 255])) };
    const clear = { ...cut, url: dataUrl(encodePng(40, 40, () => [0, 0, 0, 0])) };
    const { page, context } = await openWithFile({ file_pick: { value: [green] }, bgremove_run: { value: clear, messages: [{ type: "finished" }] } });
    await page.getByTestId("cutout-run").click();
    await page.getByTestId("cutout-result").waitFor();
    const compare = page.getByTestId("cutout-compare");
    await page.waitForFunction(() => document.querySelector('[data-testid="cutout-compare"]')?.getAttribute("data-backdrop") !== "checker");
    const box = await compare.boundingBox();
    const shot = decodePng(await page.screenshot({ clip: { x: box.x, y: box.y + box.height / 2 - 2, width: box.width, height: 4 } }));
    const at = (fx) => {
      const i = (shot.width * 2 + Math.floor(shot.width * fx)) * 4;
      return [shot.pixels[i], shot.pixels[i + 1], shot.pixels[i + 2]];
    };
    const isGreen = ([r, g, b]) => g > 150 && r < 80 && b < 80;
    assert.ok(isGreen(at(0.49)), `before: ${at(0.49)}`);
    assert.ok(!isGreen(at(0.51)), `after: ${at(0.51)}`);
    await context.close();
  });

  it("blocks the model method in a build without models", async () => {
    const { page, context } = await openWithFile();
    await page.getByRole("button", { name: "Modell" }).click();
    await page.getByTestId("cutout-model-notice").getByText("Dieser Build enthält keine Modelle. Der Farbschlüssel geht trotzdem.").waitFor();
    assert.equal(await page.getByTestId("cutout-run").isDisabled(), true);
    await page.keyboard.press("Control+Enter");
    await page.waitForTimeout(200);
    assert.equal((await callsOf(page, "bgremove_run")).length, 0);
    await context.close();
  });

  it("saves by handle through the library and hands the file to the print check", async () => {
    const { page, context } = await openWithFile();
    await page.getByTestId("cutout-run").click();
    const bar = page.getByTestId("cutout-output");
    await bar.getByRole("button", { name: /Freigestellt speichern/ }).click();
    await bar.getByText("Gespeichert: ~/Bibliothek/Export/motiv_freigestellt.png").waitFor();
    assert.deepEqual((await callsOf(page, "library_import")).map((a) => a.req), [{ handleIds: ["cut"], subfolder: "Export" }]);
    assert.deepEqual((await callsOf(page, "library_entry_handle")).map((a) => a.req), [{ entryId: "e1" }]);
    assert.equal((await fake(page, "return fake.calls.filter((c) => c.cmd === 'export_save_image').length;")), 0);
    await bar.getByRole("button", { name: "Im Druckprüfer öffnen" }).click();
    await page.waitForFunction(() => location.hash === "#/druck");
    await context.close();
  });

  it("works by keyboard alone: pick, run with Ctrl+Enter, move the divider, save", async () => {
    const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/freistellen" });
    await page.waitForSelector('[data-testid="screen-cutout"]');
    await page.getByRole("button", { name: "Datei wählen" }).first().focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="cutout-compare"]');
    await page.keyboard.press("Control+Enter");
    const divider = page.getByTestId("cutout-divider");
    await divider.waitFor();
    await divider.focus();
    await page.keyboard.press("ArrowLeft");
    assert.equal(await divider.getAttribute("aria-valuenow"), "45");
    await page.keyboard.press("Shift+ArrowRight");
    assert.equal(await divider.getAttribute("aria-valuetext"), "30 % Nachher");
    await page.keyboard.press("End");
    assert.equal(await divider.getAttribute("aria-valuenow"), "100");
    await page.keyboard.press("Home");
    assert.equal(await divider.getAttribute("aria-valuenow"), "0");
    await page.keyboard.press("Control+Enter");
    await page.getByText("Gespeichert: ~/Bibliothek/Export/motiv_freigestellt.png").waitFor();
    await context.close();
  });

  it("moves the divider with the pointer", async () => {
    const { page, context } = await openWithFile();
    await page.getByTestId("cutout-run").click();
    const area = page.getByTestId("cutout-compare");
    await page.getByTestId("cutout-divider").waitFor();
    const box = await area.boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
    await page.mouse.up();
    assert.equal(await page.getByTestId("cutout-divider").getAttribute("aria-valuenow"), "25");
    await context.close();
  });

  it("has no serious finding and leaves screenshots", async () => {
    const dir = screenshotDir();
    const serious = async (page, state) => {
      const result = await new AxeBuilder({ page }).analyze();
      const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(bad.map((v) => `${state}: ${v.id} ${v.nodes.map((n) => n.target + " " + n.html).join(" ")}`), []);
    };
    const empty = await session.open({ fixtures: fixtures(), hash: "#/freistellen" });
    await empty.page.getByText("Bild hierher ziehen").waitFor();
    await serious(empty.page, "empty");
    await empty.context.close();
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 680 }]) {
      for (const colorScheme of ["light", "dark"]) {
        const { page, context } = await openWithFile({}, { viewport, colorScheme });
        await page.getByTestId("cutout-run").click();
        await page.getByText("Kanten sauber").waitFor();
        if (viewport.width === 1280 && colorScheme === "light") await serious(page, "result");
        await page.screenshot({ path: join(dir, `freistellen-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
        await context.close();
      }
    }
  });
});
