// Every view in both window sizes and both worlds: no control may stick out of the window or out
// of a box that cannot scroll it into view, and no two controls may lie on top of each other.
// Screenshots of every look are left in test-results.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { DEFAULT_UI, LOOKS, pageSession, screenshotDir } from "./harness.mjs";

const session = pageSession();

const MiB = 1024 * 1024;
const COLLECTIONS = [{ id: "herbst", name: "Herbst 27", hex: "#c84" }];
const program = (id, name, installed) => ({
  id,
  name,
  vendor: name,
  category: "raster",
  description: "",
  license: { spdx: "GPL-3.0", name: "GPL", url: "" },
  supportedOnThisPlatform: true,
  latest: { version: "5.2.0", releasedAt: null, downloadSize: 200 * MiB, availableForThisPlatform: true },
  installations: installed ? [{ id: `${id}-1`, kind: "system", version: "5.1.0", location: `/usr/bin/${id}`, managedByPlovan: false, verified: null, problems: [] }] : [],
  preferredInstallationId: installed ? `${id}-1` : null,
  updateAvailable: false,
  setup: null,
});
const project = (i) => ({
  id: `p${i}`,
  name: `Projekt mit einem langen Namen ${i}`,
  collection: i === 0 ? "herbst" : null,
  dir: "x",
  inLibrary: true,
  fileCount: i + 1,
  lastFile: { relPath: "Motive/sonnenuntergang-ueber-dem-meer-entwurf-3.kra", modifiedAt: "2026-12-01T00:00:00Z", programId: "krita", module: null },
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-12-01T00:00:00Z",
  missing: false,
});

function fixtures(onboarding = { status: "done", step: 6, selectedPrograms: [], applySetup: false, updatedAt: null }) {
  const settings = {
    schemaVersion: 1,
    updates: { frequency: "weekly", lastCheckAt: null },
    catalog: { autoRefresh: true },
    programsDir: "/home/mia/.local/share/plovan/programs",
    projectsDir: "/home/mia/Dokumente/Plovan Studio/Projekte",
    libraryRoot: "/srv/geteilt",
    downloads: { keepCache: false, maxParallel: 2 },
    linux: { appImageMode: "auto", graphicsCompat: false },
    profile: { displayName: "" },
    ui: { ...DEFAULT_UI, calibrationPxPerMm: null, singleKeyShortcuts: true, shortcutOverrides: {} },
    onboarding,
  };
  const scan = { id: "job-scan", kind: "libraryScan", subject: "/srv/geteilt", startedAt: "2026-03-05T10:00:00Z", cancellable: true, progress: 0.42, phase: null, needsAttention: false };
  return {
    settings_get: { value: settings },
    settings_update: { value: settings },
    // A job runs, so the rail shows its count.
    jobs_active: { value: [scan] },
    jobs_recent: { value: [] },
    app_update_check: { value: { available: false, currentVersion: "0.1.0", version: null, date: null, notes: null, checkedAt: "x" } },
    app_info: { value: { appVersion: "0.1.0", contractVersion: "1", os: "linux", arch: "x86_64", osVersion: "Debian 12", dataDir: "/d", logsDir: "/d/logs", buildChannel: "stable" } },
    library_status: {
      value: { configured: true, root: "/srv/geteilt", initialized: true, formatVersion: 1, entryCount: 400, totalBytes: 0, projectCount: 7, conflictCount: 0, lastScanAt: null, syncToolPlatform: null, watching: true, collections: COLLECTIONS },
    },
    library_query: { generatedLibrary: { count: 400, thumbnails: true, conflictEvery: 7 } },
    library_get: { generatedLibrary: true },
    projects_list: { value: Array.from({ length: 7 }, (_, i) => project(i)) },
    templates_list: {
      value: [
        { id: "builtin:reel-cover", title: "Reel Cover (9:16)", target: "social", programId: null, format: { label: "1080 × 1920 px" }, aspect: 0.5625, previewUrl: null },
        { id: "builtin:tee", title: "Shirt-Motiv", target: "program", programId: "krita", format: { label: "A3" }, aspect: 0.75, previewUrl: null },
      ],
    },
    programs_list: { value: { programs: [program("krita", "Krita", true), program("inkscape", "Inkscape", false), program("blender", "Blender", true)], links: [], catalog: null } },
    catalog_status: { value: { sourceUrl: "https://katalog.example/c.json", schemaVersion: 1, sequence: 7, generatedAt: "2026-12-01T00:00:00Z", expiresAt: "2027-01-01T00:00:00Z", expired: false, source: "remote", lastCheckAt: null, lastError: null } },
    print_profiles_list: { value: [] },
    network_info: { value: { endpoints: [{ purpose: "catalog", host: "katalog.example", urlPattern: "https://katalog.example/*", when: "onStart", enabled: true }], recent: [], telemetry: false } },
    samples_list: { value: { samples: [] } },
    mockup_templates_list: { value: [] },
    social_templates_list: { value: [] },
    brand_kit_get: { value: null },
    bgremove_model_status: { value: { installed: false } },
  };
}

const VIEWS = [
  { name: "start", hash: "#/start", ready: '[data-testid="project-p0"]' },
  { name: "bibliothek", hash: "#/bibliothek", ready: '[data-testid="cell-6"]', then: (page) => page.getByTestId("cell-6").click() },
  { name: "programme", hash: "#/programme", ready: '[data-testid="app-frame"] h1' },
  { name: "druck", hash: "#/druck", ready: '[data-testid="app-frame"] h1' },
  { name: "mockups", hash: "#/mockups", ready: '[data-testid="app-frame"] h1' },
  { name: "social", hash: "#/social", ready: '[data-testid="app-frame"] h1' },
  { name: "freistellen", hash: "#/freistellen", ready: '[data-testid="app-frame"] h1' },
  { name: "einstellungen", hash: "#/einstellungen/darstellung", ready: '[data-testid="screen-settings"]' },
  { name: "erststart", hash: "#/erststart", ready: '[data-testid="screen-onboarding"]', onboarding: { status: "inProgress", step: 1, selectedPrograms: ["krita"], applySetup: true, updatedAt: null } },
];

// Runs in the page: every visible control, clipped by the boxes around it, checked against the
// window and against the other controls.
function layoutFaults() {
  const CONTROLS = 'button, a[href], input:not([type="hidden"]), select, textarea, [role="button"], [role="tab"], [role="checkbox"], [role="switch"], [tabindex]:not([tabindex="-1"])';
  const faults = [];
  const name = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || "").trim().replace(/\s+/g, " ").slice(0, 40);
    return `${el.tagName.toLowerCase()}${el.dataset.testid ? `#${el.dataset.testid}` : ""} "${text}"`;
  };
  const shown = (el) => {
    const style = getComputedStyle(el);
    return style.visibility !== "hidden" && style.display !== "none" && Number(style.opacity) > 0;
  };
  const boxes = [];
  for (const el of document.querySelectorAll(CONTROLS)) {
    if (!shown(el) || el.closest('[aria-hidden="true"], .visually-hidden')) continue;
    const rect = el.getBoundingClientRect();
    if (rect.width < 1 || rect.height < 1) continue;
    let clip = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    let cut = null;
    for (let up = el.parentElement; up; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const box = up.getBoundingClientRect();
      const scrollsY = style.overflowY === "auto" || style.overflowY === "scroll";
      // The inner box, without borders and scrollbars: what shows of the content.
      const inner = {
        left: box.left + up.clientLeft,
        top: box.top + up.clientTop,
        right: box.left + up.clientLeft + up.clientWidth,
        bottom: box.top + up.clientTop + up.clientHeight,
      };
      // A list scrolled so that a control sits at its edge is fine; a control wider than its
      // column (into the column's padding on the right or left), or cut by a box that cannot
      // scroll, is not.
      const contentLeft = inner.left + parseFloat(style.paddingLeft) - up.scrollLeft;
      const contentRight = inner.right - parseFloat(style.paddingRight) - up.scrollLeft;
      if (!cut && (clip.left < contentLeft - 1 || clip.right > contentRight + 1)) cut = "breiter als seine Spalte";
      const next = { left: Math.max(clip.left, inner.left), top: Math.max(clip.top, inner.top), right: Math.min(clip.right, inner.right), bottom: Math.min(clip.bottom, inner.bottom) };
      if (next.right - next.left < 1 || next.bottom - next.top < 1) {
        // Scrolled out of view is fine; hidden by a box that cannot scroll, it cannot be reached.
        if (!scrollsY && !cut) cut = "verdeckt, ohne dass sich dorthin scrollen lässt";
        clip = null;
        break;
      }
      if (!cut && !scrollsY && (next.top > clip.top + 1 || next.bottom < clip.bottom - 1)) cut = "abgeschnitten";
      clip = next;
    }
    if (!clip && cut) faults.push(`${name(el)} ${cut}`);
    if (!clip) continue;
    if (clip.left < -1 || clip.top < -1 || clip.right > innerWidth + 1 || clip.bottom > innerHeight + 1) cut = "am Fensterrand abgeschnitten";
    if (cut) faults.push(`${name(el)} ${cut}`);
    boxes.push({ el, clip });
  }
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.clip.right, b.clip.right) - Math.max(a.clip.left, b.clip.left);
      const h = Math.min(a.clip.bottom, b.clip.bottom) - Math.max(a.clip.top, b.clip.top);
      if (w > 2 && h > 2) faults.push(`${name(a.el)} überdeckt ${name(b.el)}`);
    }
  return faults;
}

describe("every view's layout", () => {
  for (const view of VIEWS)
    it(`${view.name}: nothing cut off or overlapping, in both sizes and worlds`, async () => {
      const dir = screenshotDir();
      const found = [];
      for (const { viewport, colorScheme } of LOOKS) {
        const { page, context } = await session.open({ fixtures: fixtures(view.onboarding), hash: view.hash, viewport, colorScheme, ui: { ...DEFAULT_UI, motion: "reduced" } });
        await page.waitForSelector(view.ready);
        if (view.then) await view.then(page);
        await page.evaluate(() => document.fonts.ready);
        // Let lazily measured parts (fitted type, the virtual grid) settle for two frames.
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        const look = `${viewport.width}x${viewport.height}-${colorScheme}`;
        await page.screenshot({ path: join(dir, `ansicht-${view.name}-${look}.png`) });
        for (const fault of await page.evaluate(layoutFaults)) found.push(`${look}: ${fault}`);
        await context.close();
      }
      assert.deepEqual(found, []);
    });
});

// The programs panel's names are fitted type of design size 34: in every window width the row must
// leave a name room to be drawn near that size, a long name as well as a short one.
describe("fitted type", () => {
  it("draws every program name of the start page near its design size from 1024 to 1920 px", async () => {
    const fx = fixtures();
    const programs = [program("krita", "Krita", true), program("inkscape", "Inkscape", false), program("kdenlive", "Kdenlive", false), program("blender", "Blender", true)];
    fx.programs_list = { value: { programs, links: [], catalog: null } };
    const small = [];
    for (const width of [1024, 1200, 1280, 1440, 1600, 1920]) {
      const { page, context } = await session.open({ fixtures: fx, hash: "#/start", viewport: { width, height: 760 } });
      await page.waitForSelector(".start-program .fit-text");
      await page.evaluate(() => document.fonts.ready);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const names = await page.evaluate(() =>
        [...document.querySelectorAll(".start-program .fit-text")].map((box) => {
          const text = box.firstElementChild;
          return { name: text.textContent, size: parseFloat(getComputedStyle(text).fontSize), over: text.getBoundingClientRect().width - box.clientWidth };
        }),
      );
      assert.equal(names.length, programs.length);
      for (const n of names) if (n.size < 34 * 0.85 || n.over > 1) small.push(`${width}: ${n.name} ${n.size} px, ${Math.round(n.over)} px über`);
      await context.close();
    }
    assert.deepEqual(small, []);
  });
});
