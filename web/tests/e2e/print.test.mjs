import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { callsOf, fake, LOOKS, pageSession, screenshotDir, VIEW_FIXTURES } from "./harness.mjs";
import { decodePng, encodePng } from "./png.mjs";

const session = pageSession();

const profile = {
  id: "shirtigo-tee-front",
  provider: "shirtigo",
  product: { id: "tee", providerProductId: "x", label: "T-Shirt" },
  placement: "front",
  techniques: ["dtg", "dtf"],
  title: "T-Shirt vorne",
  printAreaMm: { width: 300, height: 400 },
  safeAreaMm: { width: 280, height: 380 },
  topMarginHintMm: 50,
  widthPresets: [{ id: "brust", label: "Brust", widthMm: 100, maxWidthMm: null }],
  defaultWidthMm: 280,
  targetDpi: 300,
  errorBelowDpi: 150,
  minPxPerSide: 500,
  maxPxPerSide: 10000,
  warnFileBytes: 31457280,
  maxFileBytes: 104857600,
  acceptedUploadFormats: ["png", "jpeg"],
  color: { exportProfile: "adobeRgb", acceptedProfiles: ["adobeRgb", "srgb"] },
  alpha: { semiMin: 1, semiMax: 254, ghostMax: 8, edgeRadiusPx: 2, warnShare: 0.05, errorShare: 0.3, severityOnLightGarment: "info", severityForDtf: "error", },
  strokes: { warnBelowPx: 9, criticalBelowPx: 4 },
  source: { urls: ["https://example.org/druck"], checkedAt: null },
  assumption: false,
};

const handle = { id: "h1", name: "motiv.png", displayPath: "~/motiv.png", size: 1000, mime: "image/png", url: null, source: "picked" };

function report(findings = []) {
  return {
    engineVersion: "1",
    analyzedAt: "2026-03-05T10:00:00Z",
    file: { name: "motiv.png", format: "png", widthPx: 4000, heightPx: 4400, bitDepth: 8, channels: "rgba", interlaced: false, animated: false, fileBytes: 2000000 },
    dpi: { x: 300, y: 300, source: "pHYs" },
    color: { profile: "srgb", iccDescription: null, srgbChunk: true },
    alpha: { present: true, transparentShare: 0.5, opaqueShare: 0.5, semiShareOfVisible: 0.01, semiAreaShareOfVisible: 0.01, ghostPixelCount: 0 },
    bounds: { x: 100, y: 100, width: 3000, height: 3300 },
    marginsPx: null,
    trimmedPx: { width: 3000, height: 3300 },
    profileId: profile.id,
    technique: "dtg",
    garment: { colorId: "schwarz", underbase: true },
    placement: { plannedWidthMm: 280, plannedHeightMm: 308, effectiveDpi: 272, maxWidthMmAtTargetDpi: 254, targetPx: { width: 3307, height: 3638 }, fitsPrintArea: true, fitsSafeArea: true },
    minStrokePx: 20,
    findings,
    verdict: "ok",
  };
}

const finding = (ruleId, severity, fix = null, params = {}) => ({ ruleId, severity, fix, params, region: null });
const exported = (over = {}) => ({ output: { ...handle, id: "out", name: "motiv_druck.png", displayPath: "~/Export/motiv_druck.png" }, placementJson: null, widthPx: 1, heightPx: 1, dpi: 300, colorProfile: "adobeRgb", report: report(), ...over });

function fixtures(extra = {}) {
  return {
    ...VIEW_FIXTURES,
    programs_list: { value: { programs: [] } },
    projects_list: { value: [] },
    print_profiles_list: { value: [profile] },
    brand_get: { value: { collections: [], garmentColors: [{ id: "schwarz", name: "Schwarz", hex: "#111111", textileHex: "#0b0b0b", providerColorName: "Black", heather: false, underbase: true, textOnGarment: "#ffffff" }, { id: "weiss", name: "Weiß", hex: "#f4f4f0", textileHex: "#f4f4f0", providerColorName: "White", heather: false, underbase: false, textOnGarment: "#0b0b0a" }], palettes: [], fonts: [], logos: [] } },
    file_pick: { value: [handle] },
    printcheck_analyze: { value: report() },
    ...extra,
  };
}

async function openWithFile(extra, options = {}) {
  const opened = await session.open({ fixtures: fixtures(extra), hash: "#/druck", ...options });
  await opened.page.waitForSelector('[data-testid="screen-print"]');
  await opened.page.getByRole("button", { name: "Datei wählen" }).first().click();
  await opened.page.waitForSelector('[data-testid="print-preview"]');
  return opened;
}

describe("print check", () => {
  it("fits, zooms and shows real size by its keys", async () => {
    const { page, context } = await openWithFile();
    const preview = page.getByTestId("print-preview");
    await preview.locator(".print-rulers text").first().waitFor();
    // Screen pixels per millimetre, from two labels of the top ruler.
    const scale = () =>
      preview.evaluate((el) => {
        const labels = [...el.querySelectorAll(".print-rulers text")]
          .filter((t) => t.getAttribute("y") === "11" && /^\d+$/.test(t.textContent))
          .map((t) => [Number(t.textContent), Number(t.getAttribute("x"))]);
        const [a, b] = labels;
        return a && b ? (b[1] - a[1]) / (b[0] - a[0]) : NaN;
      });
    const fitted = await scale();
    // The button that opened the file dialog is gone with the empty view; the preview has taken the focus.
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "print-preview");
    await page.keyboard.press("e");
    // Without a calibration the page takes 96 dots per inch.
    const real = 96 / 25.4;
    assert.ok(Math.abs(fitted - real) > 0.1, `the fit differs from real size: ${fitted}`);
    assert.ok(Math.abs((await scale()) - real) < 0.01, `real size ${await scale()}`);
    await page.keyboard.press("+");
    assert.ok(Math.abs((await scale()) - real * 1.0018 ** 120) < 0.01, `zoomed ${await scale()}`);
    await page.keyboard.press("0");
    assert.ok(Math.abs((await scale()) - fitted) < 0.01, `fitted again ${await scale()} vs ${fitted}`);
    await context.close();
  });

  it("gives the preview the focus when a file comes from Ctrl+O after arriving by Ctrl+4", async () => {
    const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/start" });
    await page.locator(".app-view h1").waitFor();
    await page.keyboard.press("Control+4");
    await page.waitForFunction(() => document.activeElement?.textContent === "Druck");
    await page.keyboard.press("Control+o");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "print-preview");
    await context.close();
  });

  it("takes its single keys on the preview and while a toolbar button has the focus", async () => {
    const { page, context } = await openWithFile();
    const grid = page.getByRole("toolbar").getByRole("button", { name: /^Raster/ });
    await grid.waitFor();
    const before = await grid.getAttribute("aria-pressed");
    await page.getByRole("toolbar").getByRole("button", { name: /^Einpassen/ }).focus();
    await page.keyboard.press("g");
    assert.notEqual(await grid.getAttribute("aria-pressed"), before);
    await page.getByTestId("print-preview").focus();
    await page.keyboard.press("g");
    assert.equal(await grid.getAttribute("aria-pressed"), before);
    await context.close();
  });

  it("asks for the analysis 160 ms after typing a width, with values and clamps", async () => {
    const { page, context, problems } = await openWithFile();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("printcheck_analyze").length > 0);
    const first = await callsOf(page, "printcheck_analyze");
    assert.deepEqual(first[0].req, { handleId: "h1", profileId: profile.id, garmentColorId: "schwarz", technique: "dtg", plannedWidthMm: 280 });
    const field = page.getByTestId("print-width").or(page.getByLabel("Druckbreite", { exact: true }));
    for (const [text, mm] of [["250,5", 250.5], ["5", 10], ["900", 400]]) {
      await field.first().fill(text);
      await page.waitForFunction((mm) => window.__PLOVAN_FAKE__.callsOf("printcheck_analyze").some((c) => c.args.req.plannedWidthMm === mm), mm);
    }
    const before = (await callsOf(page, "printcheck_analyze")).length;
    await field.first().fill("abc");
    await page.waitForTimeout(400);
    assert.equal((await callsOf(page, "printcheck_analyze")).length, before);
    // Quick typing sends only the last value. Both changes land in one task of
    // the page, so no timer can run between them however slow the machine is.
    await field.first().evaluate((input) => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      for (const text of ["12", "123"]) {
        setValue.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("printcheck_analyze").some((c) => c.args.req.plannedWidthMm === 123));
    const widths = (await callsOf(page, "printcheck_analyze")).map((c) => c.req.plannedWidthMm);
    assert.ok(!widths.includes(12));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("blocks the export on errors, jumps to the first error row and exports after the force dialog", async () => {
    const errors = [finding("layout.exceedsPrintArea", "error", null, { widthMm: 310, heightMm: 400, areaWidthMm: 300, areaHeightMm: 400 }), finding("size.belowMinPixels", "error", null, { widthPx: 400, heightPx: 400, minPx: 500 })];
    const { page, context } = await openWithFile({
      printcheck_analyze: { value: report(errors) },
      printcheck_export: { value: { output: { ...handle, id: "out", name: "motiv_druck.png", displayPath: "~/Export/motiv_druck.png" }, placementJson: null, widthPx: 1, heightPx: 1, dpi: 300, colorProfile: "adobeRgb", report: report() } },
    });
    const bar = page.getByTestId("print-output");
    await bar.getByText("2 Fehler zuerst beheben, als Erstes: Pixelmaße").waitFor();
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-row-head") === "size");
    assert.equal((await callsOf(page, "printcheck_export")).length, 0);
    await bar.getByRole("button", { name: "Trotzdem exportieren …" }).click();
    const dialog = page.getByTestId("print-force-dialog");
    await dialog.getByText("Die Datei hat 2 Fehler. Shirtigo kann sie ablehnen oder unschön drucken.").waitFor();
    await dialog.getByRole("button", { name: "Trotzdem exportieren" }).click();
    await bar.getByText("Gespeichert: ~/Export/motiv_druck.png").waitFor();
    assert.equal((await callsOf(page, "printcheck_export")).length, 1);
    await context.close();
  });

  it("sends a chosen fix with the export and shows the stages and the result", async () => {
    const { page, context } = await openWithFile({
      printcheck_analyze: { value: report([finding("alpha.semiTransparent", "warning", "semiTransparency", { sharePercent: 12.5 })]) },
      printcheck_export: { hold: true },
    });
    await page.locator('[data-row-head="semi"]').click();
    await page.getByRole("button", { name: "Beheben" }).click();
    await page.getByText("wird beim Export behoben").waitFor();
    await page.getByText("Druckbereit").waitFor();
    await page.getByTestId("print-output").getByRole("button", { name: /Für Shirtigo exportieren/ }).click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.heldCount("printcheck_export") === 1);
    const [args] = await callsOf(page, "printcheck_export");
    assert.equal(args.req.options.fixes.semiTransparency, "threshold");
    assert.equal(args.req.options.plannedWidthMm, 280);
    assert.equal(args.req.options.offsetTopMm, 50);
    const channel = args.onEvent.channelId ?? args.onEvent;
    await fake(page, "fake.send(args[0], { type: 'started', jobId: 'j1' }); fake.send(args[0], { type: 'stage', stage: 'fix' });", channel);
    await page.getByRole("progressbar").and(page.locator('[aria-valuenow="43"]')).waitFor();
    await fake(page, "fake.release('printcheck_export', { value: args[0] });", {
      output: { ...handle, id: "out", name: "motiv_druck.png", displayPath: "~/Export/motiv_druck.png" }, placementJson: null, widthPx: 1, heightPx: 1, dpi: 300, colorProfile: "adobeRgb", report: report(),
    });
    await page.getByText("Gespeichert: ~/Export/motiv_druck.png").waitFor();
    await page.getByRole("button", { name: "Shirtigo öffnen" }).waitFor();
    await context.close();
  });

  it("names an unsupported format in upper case and ends the measuring everywhere", async () => {
    const svg = { ...handle, id: "h-svg", name: "logo.svg", displayPath: "~/logo.svg", mime: "image/svg+xml" };
    const { page, context } = await openWithFile({
      file_pick: { value: [svg] },
      printcheck_analyze: { error: { kind: "unsupportedFormat", format: "svg", supported: ["png", "jpeg", "tiff", "webp"] } },
    });
    await page.getByText("logo.svg lässt sich nicht öffnen: Das Format SVG wird nicht unterstützt. Exportiere aus Krita als PNG mit 8 Bit.").waitFor();
    await page.locator(".print-inspector .verdict").getByText("Nicht prüfbar").waitFor();
    const bar = page.getByTestId("print-output");
    await bar.getByText("Erst eine lesbare Datei wählen").waitFor();
    for (const text of ["Wird gemessen", "Prüfung läuft"]) assert.equal(await page.getByText(text).count(), 0, text);
    assert.equal(await page.locator(".print-report .placeholder").count(), 0);
    await context.close();
  });

  it("takes the new profile's technique instead of sending one it does not offer", async () => {
    const sleeve = { ...profile, id: "shirtigo-tee-sleeve", title: "Ärmel", techniques: ["dtf"], printAreaMm: { width: 80, height: 400 }, defaultWidthMm: 80 };
    const { page, context } = await openWithFile({ print_profiles_list: { value: [profile, sleeve] } });
    await page.getByText("Druckbereit").waitFor();
    await page.getByLabel("Druckprofil").selectOption(sleeve.id);
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("printcheck_analyze").some((c) => c.args.req.profileId === "shirtigo-tee-sleeve"));
    await page.getByText("Druckbereit").waitFor();
    const sent = (await callsOf(page, "printcheck_analyze")).filter((a) => a.req.profileId === sleeve.id).map((a) => a.req.technique);
    assert.deepEqual([...new Set(sent)], ["dtf"]);
    await page.getByRole("group", { name: "Verfahren" }).getByRole("button", { name: "DTF", pressed: true }).waitFor();
    assert.equal(await page.getByText("lässt sich nicht öffnen").count(), 0);
    await context.close();
  });

  it("words a request the check refused as the check's failure, not the file's", async () => {
    const { page, context } = await openWithFile({
      printcheck_analyze: { error: { kind: "invalidInput", field: "technique", reason: "Das Feld passt nicht" } },
    });
    await page.getByTestId("print-analysis-error").getByText(/^Die Prüfung ließ sich nicht ausführen:/).waitFor();
    assert.equal(await page.getByText("lässt sich nicht öffnen").count(), 0);
    await context.close();
  });

  it("works by keyboard alone: pick, inspector, open a row, Ctrl+Enter exports", async () => {
    const { page, context } = await session.open({
      fixtures: fixtures({
        printcheck_analyze: { value: report([finding("color.profileDiffers", "warning", null, { from: "sRGB", to: "Adobe RGB" })]) },
        printcheck_export: { value: { output: { ...handle, id: "out", name: "d.png", displayPath: "~/d.png" }, placementJson: null, widthPx: 1, heightPx: 1, dpi: 300, colorProfile: "adobeRgb", report: report() } },
      }),
      hash: "#/druck",
    });
    await page.waitForSelector('[data-testid="screen-print"]');
    await page.getByRole("button", { name: "Datei wählen" }).first().focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-row-head="color"]');
    await page.getByTestId("print-width").or(page.getByLabel("Druckbreite", { exact: true })).first().focus();
    await page.keyboard.press("Control+a");
    await page.keyboard.type("200");
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("printcheck_analyze").some((c) => c.args.req.plannedWidthMm === 200));
    await page.locator('[data-row-head="color"]').focus();
    await page.keyboard.press("Enter");
    await page.getByText("Profil wird umgerechnet").waitFor();
    await page.keyboard.press("Control+Enter");
    await page.getByText("Gespeichert: ~/d.png").waitFor();
    await context.close();
  });

  it("keeps the main controls inside the window and leaves screenshots", async () => {
    const dir = screenshotDir();
    for (const { viewport, colorScheme } of LOOKS) {
      const { page, context } = await openWithFile({}, { viewport, colorScheme });
      await page.getByText("Druckbereit").waitFor();
      await page.screenshot({ path: join(dir, `druck-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
      if (viewport.width === 1024) {
        for (const locator of [page.getByTestId("print-preview"), page.getByTestId("print-output").getByRole("button", { name: /Für Shirtigo exportieren/ })]) {
          const box = await locator.boundingBox();
          assert.ok(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height, JSON.stringify(box));
        }
      }
      await context.close();
    }
  });

  it("keeps the window in place when a field far down the inspector takes the focus", async () => {
    const findings = [
      finding("layout.exceedsPrintArea", "error", null, { widthMm: 310, heightMm: 400, areaWidthMm: 300, areaHeightMm: 400 }),
      finding("size.belowMinPixels", "error", null, { widthPx: 400, heightPx: 400, minPx: 500 }),
      finding("color.profileDiffers", "warning", null, { from: "sRGB", to: "Adobe RGB" }),
    ];
    const { page, context } = await openWithFile({ printcheck_analyze: { value: report(findings) } }, { viewport: { width: 1024, height: 680 } });
    await page.getByText("Pixelmaße").first().waitFor();
    await page.getByTestId("print-width").or(page.getByLabel("Druckbreite", { exact: true })).first().click();
    await page.getByTestId("print-offset").or(page.getByLabel("Abstand oben", { exact: true })).first().focus();
    // Only the inspector scrolls; the rail, the title and the output bar stay where they are.
    const moved = await page.evaluate(() =>
      [document.getElementById("root"), ...document.querySelectorAll(".app-frame, .app-view, .stage-layout, .stage-bench")]
        .filter((el) => el && (el.scrollTop !== 0 || el.scrollHeight > el.clientHeight))
        .map((el) => `${el.id || el.className}: ${el.scrollTop} ${el.scrollHeight}/${el.clientHeight}`),
    );
    assert.deepEqual(moved, []);
    await context.close();
  });

  it("makes the first project the destination and lists the projects in Ziel", async () => {
    const projects = ["Sommer", "Herbst"].map((name, i) => ({ id: `p${i}`, name, collection: null, dir: `/p/${name}`, inLibrary: false, fileCount: 0, lastFile: null, createdAt: "2026-01-01T00:00:00Z" }));
    const { page, context } = await openWithFile({ projects_list: { value: projects }, printcheck_export: { value: exported() } });
    await page.getByText("Druckbereit").waitFor();
    await page.getByRole("button", { name: "Export", exact: true }).click();
    const select = page.getByTestId("print-destination");
    assert.equal(await select.inputValue(), "project:p0");
    assert.deepEqual(await select.locator("option").allTextContents(), ["Projekt: Sommer", "Projekt: Herbst", "Bibliothek: Export", "Neben der Quelldatei", "Speichern unter …"]);
    await page.getByTestId("print-output").getByRole("button", { name: /Für Shirtigo exportieren/ }).click();
    await page.getByText(/Gespeichert:/).waitFor();
    await select.selectOption("project:p1");
    await page.getByTestId("print-output").getByRole("button", { name: /Für Shirtigo exportieren/ }).click();
    await page.getByText(/Gespeichert:/).waitFor();
    const sent = (await callsOf(page, "printcheck_export")).map((a) => a.req.options.destination);
    assert.deepEqual(sent, [{ kind: "project", projectId: "p0" }, { kind: "project", projectId: "p1" }]);
    await select.selectOption("project:p0");
    await page.getByTestId("print-output").getByText("Projekt: Sommer").waitFor();
    await context.close();
  });

  it("names the destination before the export and keeps the project in a long saved path", async () => {
    const projects = [{ id: "p0", name: "Sommer-Kollektion 2026", collection: null, dir: "/p/s", inLibrary: false, fileCount: 0, lastFile: null, createdAt: "2026-01-01T00:00:00Z" }];
    const displayPath = "~/Plovan Studio/Projekte/Sommer-Kollektion 2026/Export/Druck/motiv-900_280mm_300dpi_druck.png";
    const { page, context } = await openWithFile({ projects_list: { value: projects }, printcheck_export: { value: exported({ output: { ...handle, id: "out", name: "m.png", displayPath } }) } });
    const bar = page.getByTestId("print-output");
    await bar.getByText("Projekt: Sommer-Kollektion 2026").waitFor();
    await bar.getByRole("button", { name: /Für Shirtigo exportieren/ }).click();
    await bar.getByText("Gespeichert: ~/…/Sommer-Kollektion 2026/Export/Druck/motiv-900_280mm_300dpi_druck.png · 280,0 mm breit").waitFor();
    await context.close();
  });

  it("says before saving that a refused upscale prints narrower, and repeats it when saved", async () => {
    const small = { ...report(), bounds: { x: 0, y: 0, width: 900, height: 900 }, trimmedPx: { width: 900, height: 900 }, placement: { ...report().placement, plannedHeightMm: 280, effectiveDpi: 81.6 } };
    const written = { ...report(), placement: { ...report().placement, plannedWidthMm: 76.2 } };
    const { page, context } = await openWithFile({ printcheck_analyze: { value: small }, printcheck_export: { value: exported({ report: written }) } });
    await page.getByTestId("print-printed-width").getByText("Gedruckt wird 76,2 mm breit statt 280 mm").waitFor();
    const bar = page.getByTestId("print-output");
    await bar.getByText("900 × 900 px").waitFor();
    await bar.getByText("76,2 mm", { exact: true }).waitFor();
    assert.match(await page.getByTestId("print-preview").getAttribute("aria-label"), /76,2 × 76,2 mm/);
    await bar.getByRole("button", { name: /Für Shirtigo exportieren/ }).click();
    await bar.getByText("Gespeichert: ~/Export/motiv_druck.png · 76,2 mm breit").waitFor();
    // Allowed, the upscale prints at the planned width and the note goes.
    await page.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByLabel("Hochrechnen erlauben, falls das Motiv zu klein ist").check();
    await bar.getByText("3307 × 3307 px").waitFor();
    assert.equal(await page.getByTestId("print-printed-width").count(), 0);
    await context.close();
  });

  it("shows a CMYK file's unread rules as not checked and no made-up height", async () => {
    const cmyk = {
      ...report([finding("format.notUploadable", "info", null, { format: "tiff" }), finding("color.cmyk", "error")]),
      file: { ...report().file, name: "motiv.png", format: "tiff", channels: "cmyk", widthPx: 3307, heightPx: 3307 },
      color: { profile: "cmyk", iccDescription: null, srgbChunk: false },
      bounds: null,
      trimmedPx: null,
      marginsPx: null,
      minStrokePx: null,
      placement: { ...report().placement, effectiveDpi: 0, maxWidthMmAtTargetDpi: 0 },
      alpha: { present: false, transparentShare: 0, opaqueShare: 0, semiShareOfVisible: 0, semiAreaShareOfVisible: 0, ghostPixelCount: 0 },
    };
    const { page, context } = await openWithFile({ printcheck_analyze: { value: cmyk } });
    const bar = page.getByTestId("print-output");
    await bar.getByText("Maße").waitFor();
    assert.doesNotMatch(await bar.textContent(), /× 0 px/);
    // 280 mm at 300 dpi would be 3307 px, which is what the header states.
    await bar.getByText("3307 × 3307 px").waitFor();
    for (const id of ["resolution", "fit", "semi", "ghost", "alphaBg"]) {
      const row = page.locator(`[data-check="${id}"]`);
      assert.match(await row.textContent(), /nicht geprüft/, id);
    }
    await page.locator('[data-row-head="resolution"]').click();
    await page.getByText("Das Bild ist CMYK", { exact: false }).waitFor();
    await context.close();
  });

  it("names the real reason in a row's summary line", async () => {
    const sixteen = { ...report([finding("format.bitDepth16", "warning", null, { bitDepth: 16 })]), minStrokePx: null };
    const { page, context } = await openWithFile({ printcheck_analyze: { value: sixteen } });
    await page.locator('[data-check="format"]').getByText("PNG · 16 Bit pro Kanal (nötig: PNG mit Transparenz)").waitFor();
    await page.locator('[data-row-head="strokes"]').click();
    const strokes = await page.locator('[data-check="strokes"]').textContent();
    assert.match(strokes, /Die Linienstärke wird in dieser Version nicht gemessen\./);
    assert.doesNotMatch(strokes, /Alphakanal/);
    await context.close();
  });

  it("opens the provider's page from the profile and shows why an open failed", async () => {
    const { page, context } = await openWithFile({
      printcheck_export: { value: exported() },
      app_open_external: { error: { kind: "notFound", entity: "printProfile", id: profile.id } },
    });
    await page.getByTestId("print-output").getByRole("button", { name: /Für Shirtigo exportieren/ }).click();
    await page.getByRole("button", { name: "Shirtigo öffnen" }).click();
    await page.locator('[data-testid="toast-error"]').getByText("Das Druckprofil gibt es nicht mehr.", { exact: false }).waitFor();
    assert.deepEqual((await callsOf(page, "app_open_external")).map((a) => a.req.target), [{ kind: "printProfileSource", profileId: profile.id }]);
    await context.close();
  });

  it("draws the trimmed motif over its frame", async () => {
    // A red square inside a transparent border; the served copy is 1/40 of the original, whose
    // pixels the report's bounds count.
    const png = encodePng(90, 90, (x, y) => (x >= 10 && x < 80 && y >= 10 && y < 80 ? [220, 20, 20, 255] : [0, 0, 0, 0]));
    const routes = { "http://pvfile.localhost/**": (route) => route.fulfill({ status: 200, body: png, contentType: "image/png" }) };
    const withUrl = { ...handle, url: "http://pvfile.localhost/h1" };
    const trimmed = { ...report(), file: { ...report().file, widthPx: 3600, heightPx: 3600 }, bounds: { x: 400, y: 400, width: 2800, height: 2800 }, trimmedPx: { width: 2800, height: 2800 }, placement: { ...report().placement, plannedHeightMm: 280 } };
    const { page, context } = await openWithFile({ file_pick: { value: [withUrl] }, printcheck_analyze: { value: trimmed } }, { routes });
    await page.getByText("Druckbereit").waitFor();
    await page.waitForTimeout(300);
    const frame = await page.getByTestId("print-motif-image").boundingBox();
    assert.ok(frame && frame.width > 20, JSON.stringify(frame));
    // Off the dashed centre line, inside the motif.
    const shot = decodePng(await page.screenshot({ clip: { x: frame.x + frame.width * 0.3, y: frame.y + frame.height / 2, width: 4, height: 4 } }));
    const [r, g, b] = shot.pixels.slice(0, 3);
    assert.ok(r > 180 && g < 60 && b < 60, `the motif reads ${r},${g},${b}`);
    await context.close();
  });

  it("lays the view out without overlaps at 1024 × 680 and 1280 × 800, in light and dark", async () => {
    const dir = screenshotDir();
    const blockedReport = report([finding("layout.exceedsPrintArea", "error", null, { widthMm: 310, heightMm: 400, areaWidthMm: 300, areaHeightMm: 400 })]);
    for (const { viewport, colorScheme } of LOOKS) {
      const tag = `${viewport.width}x${viewport.height}-${colorScheme}`;
      const empty = await session.open({ fixtures: fixtures(), hash: "#/druck", viewport, colorScheme });
      await empty.page.getByText("PNG, JPEG, TIFF oder WebP hierher ziehen").waitFor();
      const look = await empty.page.evaluate(() => {
        const heading = [...document.querySelectorAll("h3")].find((h) => h.textContent.includes("hierher ziehen"));
        const rail = document.querySelector('[data-region="nav"], nav')?.getBoundingClientRect();
        const link = [...document.querySelectorAll("a")].find((a) => a.textContent === "aus der Bibliothek wählen");
        return { gap: heading.getBoundingClientRect().left - (rail?.right ?? 0), link: getComputedStyle(link).color, text: getComputedStyle(link.parentElement).color };
      });
      assert.ok(look.gap >= 8, `${tag}: drop text ${look.gap}px from the rail`);
      assert.equal(look.link, look.text, tag);
      await empty.page.screenshot({ path: join(dir, `druck-leer-${tag}.png`) });
      await empty.context.close();

      const { page, context } = await openWithFile({ printcheck_analyze: { value: blockedReport } }, { viewport, colorScheme });
      await page.getByText("Nicht druckbar").waitFor();
      await page.getByRole("button", { name: "Export", exact: true }).click();
      // By keyboard, as a user reaches it: the ring is for keyboard focus.
      await page.locator('[role="toolbar"] button').last().focus();
      await page.keyboard.press("Tab");
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "print-preview");
      const facts = await page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect();
        const visible = (el) => { const r = box(el); return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden"; };
        const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
        const controls = [...document.querySelectorAll("button, input, select, a, [role=img][tabindex]")].filter(visible);
        const clashes = [];
        const scrollers = (el) => { for (let p = el.parentElement; p; p = p.parentElement) if (/auto|scroll/.test(getComputedStyle(p).overflowY) && p.scrollHeight > p.clientHeight) return p; return null; };
        for (let i = 0; i < controls.length; i++)
          for (let j = i + 1; j < controls.length; j++) {
            const [a, b] = [controls[i], controls[j]];
            if (a.contains(b) || b.contains(a)) continue;
            // Inside a scrolled inspector only what is in view counts.
            const clipA = scrollers(a), clipB = scrollers(b);
            const ra = box(a), rb = box(b);
            if (clipA && !overlaps(ra, box(clipA))) continue;
            if (clipB && !overlaps(rb, box(clipB))) continue;
            if (overlaps(ra, rb)) clashes.push(`${a.outerHTML.slice(0, 60)} × ${b.outerHTML.slice(0, 60)}`);
          }
        const bar = box(document.querySelector('[data-testid="print-output"]'));
        const preview = document.querySelector('[data-testid="print-preview"]');
        const pr = box(preview);
        const chips = [...preview.querySelectorAll("text")].filter((t) => /fläche/.test(t.textContent)).map((t) => box(t));
        const tools = [...document.querySelectorAll('[role="toolbar"] button')].map((b) => box(b).top);
        const ring = getComputedStyle(preview, "::after");
        const swatch = document.querySelector('[role="radio"][aria-checked="true"]');
        const rulerTexts = [...preview.querySelectorAll(".print-rulers text")].map(box);
        const rulerLines = [...preview.querySelectorAll(".print-rulers line")].map(box);
        return {
          clashes,
          barShare: bar.height / window.innerHeight,
          chipsInside: chips.every((c) => c.left >= pr.left && c.right <= pr.right && c.top >= pr.top && c.bottom <= pr.bottom),
          toolRows: new Set(tools.map(Math.round)).size,
          ring: ring.borderTopWidth + " " + ring.borderTopStyle,
          check: [getComputedStyle(swatch).color, getComputedStyle(swatch).backgroundColor],
          labelOnTick: rulerTexts.some((t) => rulerLines.some((l) => overlaps(t, { ...l.toJSON(), left: l.left - 0.5, right: l.right + 0.5, top: l.top - 0.5, bottom: l.bottom + 0.5 }))),
        };
      });
      await page.screenshot({ path: join(dir, `druck-fehler-${tag}.png`) });
      assert.deepEqual(facts.clashes, [], tag);
      assert.ok(facts.barShare < 0.12, `${tag}: the output bar takes ${facts.barShare}`);
      assert.ok(facts.chipsInside, `${tag}: a chip leaves the preview`);
      assert.equal(facts.toolRows, 1, `${tag}: the toolbar wraps`);
      assert.match(facts.ring, /^[1-9].*solid/, tag);
      assert.notEqual(facts.check[0], facts.check[1], `${tag}: the check mark has the swatch's colour`);
      assert.equal(facts.labelOnTick, false, `${tag}: a ruler number touches a tick`);
      await context.close();
    }
  });

  it("has no serious or critical accessibility findings in its main states", async () => {
    const serious = async (page, state) => {
      const result = await new AxeBuilder({ page }).analyze();
      const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(bad.map((v) => `${state}: ${v.id} ${v.nodes.map((n) => n.target + " " + n.html + " " + (n.any[0]?.message ?? "")).join(" ")}`), []);
    };
    const empty = await session.open({ fixtures: fixtures(), hash: "#/druck" });
    await empty.page.getByText("PNG, JPEG, TIFF oder WebP hierher ziehen").waitFor();
    await serious(empty.page, "empty");
    await empty.context.close();

    const ready = await openWithFile();
    await ready.page.getByText("Druckbereit").waitFor();
    await serious(ready.page, "ready");
    await ready.context.close();

    const blocked = await openWithFile({ printcheck_analyze: { value: report([finding("layout.exceedsPrintArea", "error")]) } });
    await blocked.page.locator('[data-row-head="fit"]').click();
    await serious(blocked.page, "blocked");
    await blocked.page.getByRole("button", { name: "Trotzdem exportieren …" }).click();
    await blocked.page.getByTestId("print-force-dialog").getByText("Die Datei hat 1 Fehler.", { exact: false }).waitFor();
    await serious(blocked.page, "force dialog");
    await blocked.context.close();

    const failed = await openWithFile({ printcheck_analyze: { error: { kind: "unsupportedFormat", format: "psd", supported: ["png"] } } });
    await failed.page.getByTestId("print-analysis-error").waitFor();
    await serious(failed.page, "analysis error");
    await failed.context.close();
  });
});
