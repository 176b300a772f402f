// Serves the built page the way the program does (its files, its security policy) on the
// loopback interface and drives the system's chromium through playwright-core, with the fake
// bridge injected before any page script runs.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const webDir = join(here, "..", "..");
const distDir = join(webDir, "dist");
const fakeBridgeSource = readFileSync(join(webDir, "tests", "fake-bridge.js"), "utf8");

// The page's production policy; a test that passes here passes in the program's web view.
const CSP = [
  "default-src 'none'",
  "base-uri 'none'",
  "connect-src ipc: http://ipc.localhost pvfile: pvasset: http://pvfile.localhost http://pvasset.localhost",
  "font-src 'self' pvasset: http://pvasset.localhost",
  "form-action 'none'",
  "frame-ancestors 'none'",
  "frame-src 'none'",
  "img-src 'self' data: blob: pvfile: pvthumb: pvasset: http://pvfile.localhost http://pvthumb.localhost http://pvasset.localhost",
  "media-src 'self' pvfile: http://pvfile.localhost",
  "object-src 'none'",
  "script-src 'self'",
  "style-src 'self'",
  "style-src-attr 'unsafe-inline'",
  "worker-src 'self' blob:",
].join("; ");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

// `dir` serves another build of the page (a benchmark times an older build beside the current one).
export async function startServer(dir = distDir) {
  const root = resolve(dir);
  if (!existsSync(join(root, "index.html"))) throw new Error(`${root} fehlt: erst \`npm run build\``);
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://localhost").pathname;
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
      res.end();
      return;
    }
    const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" };
    if (extname(file) === ".html") headers["Content-Security-Policy"] = CSP;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

function chromiumOnPath() {
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"], { encoding: "utf8" }).trim();
}

export async function launchBrowser() {
  const args = [];
  // The browser's sandbox refuses to start as root; only then is it switched off.
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumOnPath(), headless: true, args });
}

// Opens the page with the fake bridge and its fixtures; `ui` seeds the cached preferences.
// `routes` maps URL patterns to handlers, set before the page loads (images and fonts of the
// custom schemes, served in tests under their http://<scheme>.localhost form).
export async function openPage(browser, baseUrl, { fixtures = {}, ui, colorScheme = "light", viewport, hash = "", routes = {} } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1280, height: 800 }, colorScheme });
  for (const [pattern, handler] of Object.entries(routes)) await context.route(pattern, handler);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(
    ({ fixtures, ui }) => {
      window.__PLOVAN_FAKE_FIXTURES__ = fixtures;
      window.__PLOVAN_IPC_ERRORS__ = [];
      if (ui) localStorage.setItem("plovan.ui", JSON.stringify(ui));
    },
    { fixtures, ui },
  );
  await page.addInitScript({ content: fakeBridgeSource });
  await page.goto(baseUrl + hash);
  return { page, context, problems };
}

// One server and one browser for all tests of a file: started before the first test, closed
// after the last. `open` opens the page on that server as openPage does.
export function pageSession() {
  const session = {
    server: undefined,
    browser: undefined,
    open: (options) => openPage(session.browser, session.server.url, options),
  };
  before(async () => {
    session.server = await startServer();
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

// Runs `fn` as a function body in the page with the fake bridge as `fake` and `args`.
export const fake = (page, fn, ...args) => page.evaluate(([body, args]) => new Function("fake", "args", body)(window.__PLOVAN_FAKE__, args), [fn, args]);
// The arguments of every call of `cmd` the page made, oldest first.
export const callsOf = (page, cmd) => fake(page, "return fake.callsOf(args[0]).map((c) => c.args);", cmd);

export const DEFAULT_UI = {
  theme: "system",
  density: "normal",
  motion: "system",
  measureColor: "cyan",
  zoomPercent: 100,
  surround: { paper: "light", ink: "dark" },
};

// What the shell asks of every view: the settings after onboarding, no jobs, no update.
export const VIEW_FIXTURES = {
  settings_get: { value: { ui: { ...DEFAULT_UI, singleKeyShortcuts: true, calibrationPxPerMm: null }, onboarding: { status: "done" } } },
  settings_update: { value: null },
  jobs_active: { value: [] },
  jobs_recent: { value: [] },
  app_update_check: { value: { available: false, currentVersion: "0.1.0", version: null, date: null, notes: null, checkedAt: "x" } },
};

// The window sizes and colour schemes the screenshots are taken in.
export const LOOKS = [{ width: 1280, height: 800 }, { width: 1024, height: 680 }].flatMap((viewport) =>
  ["light", "dark"].map((colorScheme) => ({ viewport, colorScheme })),
);

// The folder the screenshots are left in for a look after the run.
export function screenshotDir() {
  const dir = join(webDir, "test-results");
  mkdirSync(dir, { recursive: true });
  return dir;
}
