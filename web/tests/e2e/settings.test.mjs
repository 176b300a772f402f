import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { DEFAULT_UI, pageSession, webDir } from "./harness.mjs";

const session = pageSession();

const SECTIONS = ["darstellung", "arbeitsflaeche", "programme", "bibliothek", "profile", "updates", "netzwerk", "kuerzel", "ueber"];

function settingsDoc(over = {}) {
  return {
    schemaVersion: 1,
    updates: { frequency: "weekly", lastCheckAt: null },
    catalog: { autoRefresh: true },
    programsDir: "/home/mia/.local/share/plovan/programs",
    projectsDir: "/home/mia/Dokumente/Plovan Studio/Projekte",
    libraryRoot: null,
    downloads: { keepCache: false, maxParallel: 2 },
    linux: { appImageMode: "auto", graphicsCompat: false },
    profile: { displayName: "" },
    ui: { ...DEFAULT_UI, calibrationPxPerMm: null, singleKeyShortcuts: true, shortcutOverrides: {} },
    onboarding: { status: "done", step: 0, selectedPrograms: [], applySetup: false, updatedAt: null },
    ...over,
  };
}

const recent = Array.from({ length: 14 }, (_, i) => ({ at: "2026-12-19T10:00:00Z", host: `h${i}.example`, purpose: "catalog", status: i === 0 ? null : 200, bytes: 1000 }));

function fixtures(extra = {}, doc = settingsDoc()) {
  return {
    settings_get: { value: doc },
    settings_update: { value: doc },
    jobs_active: { value: [] },
    jobs_recent: { value: [] },
    app_update_check: { value: { available: false, currentVersion: "0.1.0", version: null, date: null, notes: null, checkedAt: "2026-12-19T10:00:00Z" } },
    app_info: { value: { appVersion: "0.1.0", contractVersion: "1", os: "linux", arch: "x86_64", osVersion: "Debian 12", dataDir: "/d", logsDir: "/d/logs", buildChannel: "stable" } },
    catalog_status: { value: { sourceUrl: "https://katalog.example/c.json", schemaVersion: 1, sequence: 7, generatedAt: "2026-12-01T00:00:00Z", expiresAt: "2027-01-01T00:00:00Z", expired: false, source: "remote", lastCheckAt: null, lastError: null } },
    print_profiles_list: { value: [] },
    network_info: { value: { endpoints: [{ purpose: "catalog", host: "katalog.example", urlPattern: "https://katalog.example/*", when: "onStart", enabled: true }], recent, telemetry: false } },
    programs_list: { value: { programs: [] } },
    library_status: { value: { configured: false, root: null, initialized: false, formatVersion: null, entryCount: 0, totalBytes: 0, projectCount: 0, conflictCount: 0, lastScanAt: null, syncToolPlatform: null, watching: false, collections: [] } },
    projects_list: { value: [] },
    ...extra,
  };
}

const fake = (page, fn, ...args) => page.evaluate(([body, args]) => new Function("fake", "args", body)(window.__PLOVAN_FAKE__, args), [fn, args]);
const patches = (page) => fake(page, "return fake.callsOf('settings_update').map((c) => c.args.req);");

async function openSettings(section, options = {}) {
  const { extra, doc, ...rest } = options;
  const opened = await session.open({ fixtures: fixtures(extra, doc), hash: `#/einstellungen/${section}`, ...rest });
  await opened.page.waitForSelector('[data-testid="screen-settings"]');
  return opened;
}

describe("settings view", () => {
  it("replaces an unknown segment and keeps zoom inside its limits", async () => {
    const { page, context, problems } = await openSettings("gibtsnicht", { doc: settingsDoc({ ui: { ...settingsDoc().ui, zoomPercent: 200 } }) });
    await page.waitForFunction(() => location.hash === "#/einstellungen/darstellung");
    await page.getByTestId("zoom-value").getByText("200 %").waitFor();
    await page.getByRole("button", { name: "Vergrößern" }).click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("settings_update").length === 1);
    assert.deepEqual(await patches(page), [{ ui: { zoomPercent: 200 } }]);
    assert.deepEqual(problems, []);
    await context.close();
    const low = await openSettings("darstellung", { doc: settingsDoc({ ui: { ...settingsDoc().ui, zoomPercent: 50 } }) });
    await low.page.getByTestId("zoom-value").getByText("50 %").waitFor();
    await low.page.getByRole("button", { name: "Verkleinern" }).click();
    await low.page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("settings_update").length === 1);
    assert.deepEqual(await patches(low.page), [{ ui: { zoomPercent: 50 } }]);
    await low.context.close();
  });

  it("keeps the zoom buttons on the slider's line in a 1024 × 680 window", async () => {
    const { page, context } = await openSettings("darstellung", { viewport: { width: 1024, height: 680 } });
    await page.getByTestId("zoom-value").waitFor();
    const middles = [];
    for (const locator of [page.getByRole("button", { name: "Verkleinern" }), page.getByRole("slider", { name: "App-Zoom" }), page.getByRole("button", { name: "Vergrößern" })]) {
      const box = await locator.boundingBox();
      middles.push(Math.round(box.y + box.height / 2));
    }
    assert.ok(Math.max(...middles) - Math.min(...middles) <= 2, JSON.stringify(middles));
    await context.close();
  });

  it("resets the calibration and shows the saved one", async () => {
    const saved = settingsDoc({ ui: { ...settingsDoc().ui, calibrationPxPerMm: 3.78 } });
    const { page, context } = await openSettings("arbeitsflaeche", { doc: saved, extra: { settings_update: { value: settingsDoc() } } });
    await page.getByTestId("calib-status").getByText("Kalibriert: 3,78 px je mm").waitFor();
    await page.getByRole("button", { name: "Zurücksetzen" }).click();
    await page.getByTestId("calib-status").getByText("Nicht kalibriert: Echtgröße rechnet mit 96 dpi.").waitFor();
    assert.deepEqual(await patches(page), [{ ui: { calibrationPxPerMm: null } }]);
    await context.close();
  });

  it("checks once for ?check=1 and clears the address", async () => {
    const { page, context } = await openSettings("updates?check=1");
    await page.waitForFunction(() => location.hash === "#/einstellungen/updates");
    await page.waitForTimeout(300);
    assert.equal(await fake(page, "return fake.callsOf('app_update_check').length;"), 1);
    await context.close();
  });

  it("shows the Linux block only on Linux and no thumbnails rebuild without a root", async () => {
    const linux = await openSettings("programme");
    await linux.page.getByTestId("linux-block").waitFor();
    await linux.context.close();
    const other = await openSettings("programme", { extra: { app_info: { value: { ...fixtures().app_info.value, os: "windows" } } } });
    await other.page.getByText("Gleichzeitige Downloads").waitFor();
    await other.page.waitForTimeout(200);
    assert.equal(await other.page.getByTestId("linux-block").count(), 0);
    await other.page.getByTestId("settings-nav-bibliothek").click();
    assert.equal(await other.page.getByTestId("thumbnails-rebuild").isDisabled(), true);
    await other.context.close();
  });

  it("lists twelve recent requests with the network error", async () => {
    const { page, context } = await openSettings("netzwerk");
    await page.getByTestId("recent-table").waitFor();
    assert.equal(await page.getByTestId("recent-table").locator("tbody tr").count(), 12);
    await page.getByTestId("recent-table").getByText("Netzwerkfehler").waitFor();
    await context.close();
  });

  it("keeps the update button disabled until the install settles, also without a length", async () => {
    const update = { available: true, currentVersion: "0.1.0", version: "0.2.0", date: null, notes: "Neu: alles", checkedAt: "x" };
    const { page, context } = await openSettings("updates", { extra: { app_update_check: { value: update }, app_update_install: { hold: true } } });
    await page.getByTestId("update-check").click();
    await page.getByTestId("update-available").waitFor();
    await page.getByTestId("update-install").click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.heldCount("app_update_install") === 1);
    const channel = await fake(page, "return fake.callsOf('app_update_install')[0].args.onEvent.channelId;");
    await fake(page, "fake.send(args[0], { type: 'progress', downloadedBytes: 10, contentLength: null });", channel);
    await page.getByRole("progressbar", { name: "Wird geladen" }).waitFor();
    assert.equal(await page.getByTestId("update-install").isDisabled(), true);
    await fake(page, "fake.release('app_update_install', { value: null });");
    await page.waitForFunction(() => !document.querySelector('[data-testid="update-install"]').disabled);
    await context.close();
  });

  it("walks every section by keyboard, with no serious accessibility finding, and leaves screenshots", async () => {
    const dir = join(webDir, "test-results");
    mkdirSync(dir, { recursive: true });
    const { page, context } = await openSettings("darstellung");
    await page.getByTestId("settings-nav-darstellung").focus();
    for (const section of SECTIONS) {
      await page.keyboard.press("Enter");
      await page.waitForFunction((s) => location.hash === `#/einstellungen/${s}`, section);
      const result = await new AxeBuilder({ page }).analyze();
      const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(bad.map((v) => `${section}: ${v.id} ${v.nodes.map((n) => n.target).join(" ")}`), []);
      await page.keyboard.press("Tab");
    }
    await context.close();
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 680 }]) {
      for (const colorScheme of ["light", "dark"]) {
        const shot = await openSettings("darstellung", { viewport, colorScheme });
        for (const section of SECTIONS) {
          await shot.page.getByTestId(`settings-nav-${section}`).click();
          await shot.page.waitForFunction((s) => location.hash === `#/einstellungen/${s}`, section);
          await shot.page.screenshot({ path: join(dir, `einstellungen-${section}-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
        }
        await shot.context.close();
      }
    }
  });
});
