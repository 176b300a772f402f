// Library scroll benchmark (npm run bench:library, never part of npm test): the built page with the
// fake bridge's generated library in the system's chromium. For 100,000 and for 1,000 entries, and
// for a bare virtual grid of 100,000 text cells, it measures the first grid paint, the frame times
// of scrolling to the end and back, the most cells rendered at once, the library_query calls and the
// JS heap. Prints one table; the figures go into bench/README.md.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { DEFAULT_UI, launchBrowser, openPage, startServer } from "../tests/e2e/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FRAMES_EACH_WAY = 600;

function fixtures(count) {
  return {
    settings_get: { value: { ui: { ...DEFAULT_UI, singleKeyShortcuts: true, calibrationPxPerMm: null }, onboarding: { status: "done" } } },
    jobs_active: { value: [] },
    jobs_recent: { value: [] },
    app_update_check: { value: { available: false, currentVersion: "0", version: null, date: null, notes: null, checkedAt: "x" } },
    library_status: {
      value: { configured: true, root: "/bench", initialized: true, formatVersion: 1, entryCount: count, totalBytes: 0, projectCount: 0, conflictCount: 0, lastScanAt: null, syncToolPlatform: null, watching: true, collections: [] },
    },
    library_query: { generatedLibrary: { count, thumbnails: true } },
    projects_list: { value: [] },
    programs_list: { value: { programs: [] } },
  };
}

// Runs in the page: scrolls the grid to its end and back, one step per frame, and records the
// frame intervals and the most cells rendered at once.
async function scrollRun(page) {
  return page.evaluate(async (framesEachWay) => {
    const el = document.querySelector(".library-scroll");
    const deltas = [];
    let maxCells = 0;
    let limitThen = 0;
    let over = 0;
    const box = el.getBoundingClientRect();
    const columns = () => Math.max(...[...document.querySelectorAll(".library-vrow, .row")].map((r) => r.querySelectorAll('[role="option"]').length), 1);
    const end = el.scrollHeight - el.clientHeight;
    let last = await new Promise((r) => requestAnimationFrame(r));
    for (let f = 1; f <= 2 * framesEachWay; f++) {
      const there = f <= framesEachWay ? f / framesEachWay : 2 - f / framesEachWay;
      el.scrollTop = Math.round(end * there);
      const now = await new Promise((r) => requestAnimationFrame(r));
      deltas.push(now - last);
      last = now;
      const cells = document.querySelectorAll('[role="option"]').length;
      // Rows that fit the viewport, partly cut ones at both ends included.
      const rendered = [...document.querySelectorAll(".library-vrow, .row")].map((r) => r.getBoundingClientRect().top).sort((a, b) => a - b);
      const stride = rendered.length > 1 ? rendered[1] - rendered[0] : box.height;
      const visibleRows = Math.ceil(box.height / stride) + 1;
      const limit = (visibleRows + 8) * columns();
      if (cells > maxCells) {
        maxCells = cells;
        limitThen = limit;
      }
      if (cells > limit) over++;
    }
    deltas.sort((a, b) => a - b);
    const at = (q) => deltas[Math.min(deltas.length - 1, Math.floor(q * deltas.length))];
    return { p50: at(0.5), p95: at(0.95), max: deltas.at(-1), maxCells, limitThen, over };
  }, FRAMES_EACH_WAY);
}

async function heap(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0;
}

async function firstPaint(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const check = () => {
          if (document.querySelector('[data-testid="cell-0"]')) resolve(performance.now());
          else requestAnimationFrame(check);
        };
        check();
      }),
  );
}

async function libraryRun(browser, url, count) {
  const { page, context } = await openPage(browser, url, { fixtures: fixtures(count), hash: "#/bibliothek" });
  const paint = await firstPaint(page);
  await page.waitForSelector('[data-testid="cell-0"] img');
  const scroll = await scrollRun(page);
  const calls = await page.evaluate(() => window.__PLOVAN_FAKE__.callsOf("library_query").length);
  const bytes = await heap(page);
  await context.close();
  return { paint, ...scroll, calls, heapMb: bytes / 1048576 };
}

async function bareRun(browser) {
  const out = mkdtempSync(join(tmpdir(), "plovan-bare-"));
  try {
    await build({ root: join(here, "bare"), logLevel: "silent", plugins: [react()], build: { outDir: out, emptyOutDir: true } });
    const files = createServer((req, res) => {
      const path = new URL(req.url ?? "/", "http://localhost").pathname;
      try {
        const body = readFileSync(join(out, path === "/" ? "index.html" : path.replace(/\.\./g, "")));
        res.writeHead(200, { "Content-Type": path.endsWith(".js") ? "text/javascript" : "text/html" });
        res.end(body);
      } catch {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise((resolve) => files.listen(0, "127.0.0.1", resolve));
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${files.address().port}/`);
    const paint = await firstPaint(page);
    const scroll = await scrollRun(page);
    const bytes = await heap(page);
    await context.close();
    await new Promise((resolve) => files.close(resolve));
    return { paint, ...scroll, calls: 0, heapMb: bytes / 1048576 };
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const rows = [
    ["library, 100,000 entries", await libraryRun(browser, server.url, 100_000)],
    ["library, 1,000 entries", await libraryRun(browser, server.url, 1_000)],
    ["bare grid, 100,000 text cells", await bareRun(browser)],
  ];
  const f = (n) => n.toFixed(1);
  console.log("| run | first paint ms | p50 ms | p95 ms | max ms | most cells | (visible rows + 8) × columns then | frames over it | library_query calls | JS heap MB |");
  console.log("|---|---|---|---|---|---|---|---|---|---|");
  for (const [name, r] of rows) {
    console.log(`| ${name} | ${f(r.paint)} | ${f(r.p50)} | ${f(r.p95)} | ${f(r.max)} | ${r.maxCells} | ${r.limitThen} | ${r.over} | ${r.calls} | ${f(r.heapMb)} |`);
  }
} finally {
  await browser.close();
  await server.close();
}
