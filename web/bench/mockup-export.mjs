// Times the mockup renderer in Chromium on the shipped tee-front template: a full 2000 × 2500
// PNG export with displacement, the 0.5 preview, and beside them the bare PNG encode of a finished
// 2000 × 2500 canvas. Needs `npm run build` first. Prints medians in milliseconds. Given several
// builds of the page (their dist folders), it opens each and alternates them run by run, and tells
// how far each build's exported pixels lie from the first build's.
//   node bench/mockup-export.mjs [runs] [dist folder ...]
import { basename, dirname, resolve } from "node:path";
import { DEFAULT_UI, launchBrowser, openPage, startServer, webDir } from "../tests/e2e/harness.mjs";
import { decodePng, encodePng } from "../tests/e2e/png.mjs";
import { mockupFixtures } from "../tests/e2e/shipped.mjs";

const runs = Number(process.argv[2] ?? 7);
const dirs = process.argv.length > 3 ? process.argv.slice(3) : [`${webDir}/dist`];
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

// One export of the given colours: from the click to the last bytes handed to export_save_image.
// Timed from the click event as the page receives it, and also (as earlier figures were) from the
// moment the driver is asked to click, which adds the driver's own finding, checking and pointer
// steps. Black and navy share the dark variant, so the second paints the same motif on the same map.
const COLOURS = ["schwarz", "navy"];
async function exportOnce(page, colours) {
  for (const c of COLOURS) await page.getByTestId(`mockup-export-${c}`).setChecked(colours.includes(c));
  // Timed up to the moment the bytes reach the bridge; what the test bridge does with them after
  // that (copying them into its call record, before it answers and the next colour starts) is no
  // part of the export and is left out.
  await page.evaluate((n) => {
    const bridge = window.__PLOVAN_BRIDGE__;
    const original = bridge.__original ?? bridge.invokeRaw;
    bridge.__original = original;
    window.__benchStart = performance.now();
    window.addEventListener("click", (e) => (window.__benchClick = e.timeStamp), { capture: true, once: true });
    let calls = 0;
    let bridgeTime = 0;
    window.__benchDone = new Promise((resolve) => {
      bridge.invokeRaw = (...args) => {
        const now = performance.now();
        if (++calls === n) resolve({ click: now - bridgeTime - window.__benchClick, driver: now - bridgeTime - window.__benchStart });
        const answer = original.apply(bridge, args);
        bridgeTime += performance.now() - now;
        return answer;
      };
    });
  }, colours.length);
  await page.getByTestId("mockup-output").getByRole("button", { name: "Mockups exportieren" }).click();
  const ms = await page.evaluate(() => window.__benchDone);
  // Done keeps its own buttons; a change of the export colours makes the view ready again.
  await page.getByText(colours.length === 1 ? "1 Mockup gespeichert" : `${colours.length} Mockups gespeichert`, { exact: false }).first().waitFor();
  await page.getByTestId(`mockup-export-${colours[0]}`).setChecked(false);
  return ms;
}

// One preview: from a changed width to the new 0.5 bitmap on the stage.
async function previewOnce(page, width) {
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
  }, String(width));
  await page.waitForTimeout(300);
  return ms;
}

// The bytes of the last exported mockup.
const lastExport = (page) =>
  page.evaluate(() => {
    const calls = window.__PLOVAN_FAKE__.callsOf("export_save_image");
    return calls[calls.length - 1].body;
  });

// The bare encode of a finished canvas: the last exported mockup, decoded onto a canvas of its size.
const bareEncodeOnce = (page, i) =>
  page.evaluate(async (i) => {
    if (!window.__benchCanvas) {
      const calls = window.__PLOVAN_FAKE__.callsOf("export_save_image");
      const bytes = Uint8Array.from(calls[calls.length - 1].body);
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      window.__benchCanvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      window.__benchCanvas.getContext("2d").drawImage(bitmap, 0, 0);
    }
    const canvas = window.__benchCanvas;
    const ctx = canvas.getContext("2d");
    ctx.fillStyle = `rgb(${i}, 0, 0)`;
    ctx.fillRect(0, 0, 1, 1);
    const start = performance.now();
    await canvas.convertToBlob({ type: "image/png" });
    return performance.now() - start;
  }, i);

// Each build's pixels against the first build's: the largest channel difference and how many
// pixels differ at all.
function difference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return "other size";
  let most = 0;
  let pixels = 0;
  for (let i = 0; i < a.pixels.length; i += 4) {
    let d = 0;
    for (let k = 0; k < 4; k++) d = Math.max(d, Math.abs(a.pixels[i + k] - b.pixels[i + k]));
    if (d > 0) pixels++;
    most = Math.max(most, d);
  }
  return `largest channel difference ${most}, ${pixels} of ${a.width * a.height} pixels differ`;
}

// PROFILE=1 prints the lines a bench build of the painter writes to the console, prefixed "PROF".
const profile = process.env.PROFILE === "1";
const name = (dir) => (basename(resolve(dir)) === "dist" ? basename(dirname(resolve(dir))) : basename(resolve(dir)));

const browser = await launchBrowser();
const builds = [];
try {
  for (const dir of dirs) {
    const server = await startServer(dir);
    const { page, context } = await openPage(browser, server.url, { fixtures, hash: "#/mockups", routes });
    builds.push({ dir, server, page, context, export: [], driver: [], pair: [], preview: [], encode: [] });
    if (profile) page.on("console", (m) => m.text().startsWith("PROF") && console.log(`${name(dir)}: ${m.text()}`));
    await page.getByTestId("mockup-pick").click();
    await page.getByText("motiv.png").first().waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="mockup-preview"]')?.width > 1);
    builds[builds.length - 1].mode = await page.getByTestId("mockup-stage").getAttribute("data-renderer-mode");
  }
  // The first run of each kind warms the caches and is not counted. Each export follows a new
  // width of the motif (and its preview), so that no export finds the motif of the one before.
  for (let i = 0; i <= runs; i++)
    for (const b of builds) {
      await previewOnce(b.page, 281 + (i % 2));
      const ms = await exportOnce(b.page, ["schwarz"]);
      if (i > 0) b.export.push(ms.click);
      if (i > 0) b.driver.push(ms.driver);
    }
  for (let i = 0; i <= runs; i++)
    for (const b of builds) {
      await previewOnce(b.page, 281 + (i % 2));
      const ms = await exportOnce(b.page, COLOURS);
      if (i > 0) b.pair.push(ms.click);
    }
  for (let i = 0; i <= runs; i++)
    for (const b of builds) {
      const ms = await previewOnce(b.page, 200 + i);
      if (i > 0) b.preview.push(ms);
    }
  for (let i = 0; i <= runs; i++)
    for (const b of builds) {
      const ms = await bareEncodeOnce(b.page, i);
      if (i > 0) b.encode.push(ms);
    }

  const first = decodePng(Uint8Array.from(await lastExport(builds[0].page)));
  // The bare encode does not depend on the build: the yardstick is the median over all of them.
  const bare = median(builds.flatMap((b) => b.encode));
  console.log(`${runs} runs each, medians; builds alternated run by run; yardstick (bare encode, all builds): ${bare.toFixed(0)} ms`);
  for (const b of builds) {
    const e = median(b.export);
    console.log(`${name(b.dir)} (${b.dir}, renderer mode ${b.mode})`);
    const d = median(b.driver);
    console.log(`  export 2000 × 2500 with displacement, from the click event: ${e.toFixed(0)} ms (${(e / bare).toFixed(2)} × the bare encode)`);
    console.log(`  the same from the driver's click call: ${d.toFixed(0)} ms (${(d / bare).toFixed(2)} ×)`);
    const p = median(b.pair);
    console.log(`  export of two colours of one variant, from the click event: ${p.toFixed(0)} ms (${(p / bare).toFixed(2)} ×; second colour ${(p - e).toFixed(0)} ms)`);
    console.log(`  preview at 0.5 (1000 × 1250): ${median(b.preview).toFixed(0)} ms`);
    console.log(`  bare convertToBlob 2000 × 2500 PNG in this build's page: ${median(b.encode).toFixed(0)} ms`);
    if (b !== builds[0]) console.log(`  against ${name(builds[0].dir)}: ${difference(first, decodePng(Uint8Array.from(await lastExport(b.page))))}`);
  }
} finally {
  for (const b of builds) {
    await b.context.close();
    await b.server.close();
  }
  await browser.close();
}
