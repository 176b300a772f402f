import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { callsOf, fake, LOOKS, pageSession, screenshotDir, VIEW_FIXTURES } from "./harness.mjs";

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

function fixtures(extra = {}) {
  return {
    ...VIEW_FIXTURES,
    programs_list: { value: { programs: [] } },
    projects_list: { value: [] },
    print_profiles_list: { value: [profile] },
    brand_get: { value: { collections: [], garmentColors: [{ id: "schwarz", name: "Schwarz", hex: "#111111", textileHex: "#ffffff", providerColorName: "Black", heather: false }], palettes: [], fonts: [], logos: [] } },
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

  it("names an unsupported format in upper case", async () => {
    const { page, context } = await openWithFile({
      printcheck_analyze: { error: { kind: "unsupportedFormat", format: "psd", supported: ["png"] } },
    });
    await page.getByText("motiv.png lässt sich nicht öffnen: Das Format PSD wird nicht unterstützt. Exportiere aus Krita als PNG mit 8 Bit.").waitFor();
    await page.getByText("Prüfung läuft").waitFor();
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

  it("has no serious or critical accessibility findings in its main states", async () => {
    const serious = async (page, state) => {
      const result = await new AxeBuilder({ page }).analyze();
      const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(bad.map((v) => `${state}: ${v.id} ${v.nodes.map((n) => n.target + " " + n.html + " " + (n.any[0]?.message ?? "")).join(" ")}`), []);
    };
    const empty = await session.open({ fixtures: fixtures(), hash: "#/druck" });
    await empty.page.getByText("PNG, SVG oder Krita-Datei hierher ziehen").waitFor();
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
