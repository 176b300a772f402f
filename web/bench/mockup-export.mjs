// Times the mockup renderer in Chromium on the shipped tee-front template: a full 2000 × 2500
// PNG export with displacement, the 0.5 preview, and beside them the bare PNG encode of a finished
// 2000 × 2500 canvas. Needs `npm run build` first. Prints medians in milliseconds.
//   node bench/mockup-export.mjs [runs]
import { DEFAULT_UI, launchBrowser, openPage, startServer } from "../tests/e2e/harness.mjs";
import { encodePng } from "../tests/e2e/png.mjs";
import { mockupFixtures } from "../tests/e2e/shipped.mjs";

const runs = Number(process.argv[2] ?? 7);
const { templates, brand, profiles, assets } = mockupFixtures();
// A motif with detail everywhere, as a print motif has, so that neither the displacement nor the
// encoder meets an easy image.
const motif = encodePng(2400, 2400, (x, y) => [(x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255, (x - 1200) ** 2 + (y - 1200) ** 2 < 1100 ** 2 ? 255 : 0]);
const handle = { id: "h1", name: "motiv.png", displayPath: "~/motiv.png", size: motif.length, mime: "image/png", url: "http://pvfile.localhost/h1", source: "dialog" };
const project = { id: "p1", name: "Bench", collection: null, dir: "~/Projekte/Bench", inLibrary: true, fileCount: 0, lastFile: null, createdAt: "x", updatedAt: "x", missing: false };

const fixtures = {
  settings_get: { value: { ui: { ...DEFAULT_UI, singleKeyShortcuts: true, calibrationPxPerMm: null }, onboarding: { status: "done" } } },
  settings_update: { value: null },
  jobs_active: { value: [] },
  jobs_recent: { value: [] },
  app_update_check: { value: { available: false, currentVersion: "0.1.0", version: null, date: null, notes: null, checkedAt: "x" } },
  projects_list: { value: [project] },
  mockup_templates_list: { value: templates },
  brand_get: { value: brand },
  print_profiles_list: { value: profiles },
  file_pick: { value: [handle] },
  project_add_asset: { error: { kind: "cancelled" } },
  project_write_document: { value: null },
  export_save_image: { value: { ...handle, id: "out", name: "x.png" } },
  library_query: { value: { items: [], total: 0 } },
};

const routes = {
  "http://pvasset.localhost/**": (route) => {
    const body = assets(decodeURIComponent(new URL(route.request().url()).pathname.slice(1)));
    return body ? route.fulfill({ status: 200, body, contentType: "image/png" }) : route.fulfill({ status: 404, body: "" });
  },
  "http://pvfile.localhost/**": (route) => route.fulfill({ status: 200, body: motif, contentType: "image/png" }),
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await startServer();
const browser = await launchBrowser();
try {
  const { page, context } = await openPage(browser, server.url, { fixtures, hash: "#/mockups", routes });
  await page.getByTestId("mockup-pick").click();
  await page.getByText("motiv.png").first().waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="mockup-preview"]')?.width > 1);
  const mode = await page.getByTestId("mockup-stage").getAttribute("data-renderer-mode");

  // The export: from the click to the bytes handed to export_save_image; the first run warms the cache.
  const exportTimes = [];
  for (let i = 0; i <= runs; i++) {
    // Timed up to the moment the bytes reach the bridge; what the test bridge does with them after
    // that (copying them into its call record) is no part of the export.
    await page.evaluate(() => {
      const bridge = window.__PLOVAN_BRIDGE__;
      const original = bridge.__original ?? bridge.invokeRaw;
      bridge.__original = original;
      window.__benchStart = performance.now();
      window.__benchDone = new Promise((resolve) => {
        bridge.invokeRaw = (...args) => {
          resolve(performance.now() - window.__benchStart);
          return original.apply(bridge, args);
        };
      });
    });
    await page.getByTestId("mockup-output").getByRole("button", { name: "Mockups exportieren" }).click();
    const ms = await page.evaluate(() => window.__benchDone);
    if (i > 0) exportTimes.push(ms);
    // Done keeps its own buttons; a change of the export colours makes the view ready again.
    await page.getByText("1 Mockup gespeichert", { exact: false }).first().waitFor();
    await page.getByTestId("mockup-export-schwarz").uncheck();
    await page.getByTestId("mockup-export-schwarz").check();
  }

  // The preview: from a changed width to the new 0.5 bitmap on the stage.
  const previewTimes = [];
  for (let i = 0; i <= runs; i++) {
    const width = String(200 + i);
    const ms = await page.evaluate(async (width) => {
      const canvas = document.querySelector('[data-testid="mockup-preview"]');
      const field = document.querySelector('[data-testid="mockup-width"]');
      const changed = new Promise((resolve) => {
        const start = performance.now();
        const observer = new MutationObserver(() => {
          observer.disconnect();
          resolve(performance.now() - start);
        });
        observer.observe(canvas, { attributes: true });
      });
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setter.call(field, width);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      return changed;
    }, width);
    if (i > 0) previewTimes.push(ms);
    await page.waitForTimeout(300);
  }

  // The bare encode of a finished canvas: the last exported mockup, decoded onto a canvas of its size.
  const encodeTimes = await page.evaluate(async (runs) => {
    const calls = window.__PLOVAN_FAKE__.callsOf("export_save_image");
    const bytes = Uint8Array.from(calls[calls.length - 1].body);
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    const times = [];
    for (let i = 0; i <= runs; i++) {
      ctx.fillStyle = `rgb(${i}, 0, 0)`;
      ctx.fillRect(0, 0, 1, 1);
      const start = performance.now();
      await canvas.convertToBlob({ type: "image/png" });
      if (i > 0) times.push(performance.now() - start);
    }
    return times;
  }, runs);

  console.log(`renderer mode: ${mode}; ${runs} runs each, medians`);
  console.log(`export 2000 × 2500 with displacement: ${median(exportTimes).toFixed(0)} ms`);
  console.log(`preview at 0.5 (1000 × 1250): ${median(previewTimes).toFixed(0)} ms`);
  console.log(`bare convertToBlob 2000 × 2500 PNG: ${median(encodeTimes).toFixed(0)} ms`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
