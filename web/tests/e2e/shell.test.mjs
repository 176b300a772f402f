import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { callsOf, DEFAULT_UI, fake, pageSession, webDir } from "./harness.mjs";

const session = pageSession();

const scan = {
  id: "job-scan",
  kind: "libraryScan",
  subject: "~/Bibliothek",
  startedAt: "2026-03-05T10:00:00Z",
  cancellable: true,
  progress: 0.42,
  phase: null,
  needsAttention: false,
};

const failedInstall = {
  info: { ...scan, id: "job-krita", kind: "install", subject: "Krita", progress: null },
  finishedAt: "2026-03-05T09:30:00Z",
  outcome: "failed",
  error: { kind: "network", host: "downloads.example.org", message: "", retryable: true },
  result: { kind: "none" },
};

function fixtures(extra = {}) {
  return {
    settings_get: { value: { ui: DEFAULT_UI, onboarding: { status: "done" } } },
    jobs_active: { value: [] },
    jobs_recent: { value: [] },
    app_update_check: { value: { available: false, currentVersion: "0.1.0", version: null, date: null, notes: null, checkedAt: "x" } },
    programs_list: { value: { programs: [] } },
    projects_list: { value: [] },
    ...extra,
  };
}

describe("navigation", () => {
  it("sends / to /start, shows the not-found page for unknown addresses, and leads home from it", async () => {
    const { page, context, problems } = await session.open({ fixtures: fixtures(), hash: "#/" });
    await page.waitForSelector('[data-testid="screen-start"]');
    assert.equal(new URL(page.url()).hash, "#/start");
    await page.goto(session.server.url + "#/gibt-es-nicht");
    await page.waitForSelector("text=Diese Adresse gibt es in Plovan Studio nicht.");
    assert.equal(await page.title(), "Seite nicht gefunden – Plovan Studio");
    await page.click("text=Zur Startseite");
    assert.equal(new URL(page.url()).hash, "#/start");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("opens the palette with Ctrl+K, filters it, and runs an entry with the keyboard", async () => {
    const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/start" });
    await page.waitForSelector('[data-testid="app-frame"]');
    await page.keyboard.press("Control+k");
    const palette = page.locator('[data-testid="command-palette"]');
    await palette.locator("input").waitFor();
    await page.waitForFunction(() => document.activeElement?.tagName === "INPUT");
    await page.keyboard.type("Thema");
    const shown = await palette.locator(".palette-item").allTextContents();
    assert.deepEqual(shown, ["Thema folgt dem System", "Thema Papier", "Thema Tinte"]);
    await page.keyboard.press("Control+a");
    await page.keyboard.type("kürzel");
    await page.keyboard.press("Enter");
    await page.locator('[data-testid="shortcut-help"]').waitFor();
    assert.equal(await palette.isVisible(), false);
    await page.keyboard.press("Escape");
    await page.locator('[data-testid="shortcut-help"]').waitFor({ state: "hidden" });
    await page.keyboard.press("Control+k");
    await page.waitForFunction(() => document.activeElement?.tagName === "INPUT");
    await page.keyboard.type("nichts dergleichen");
    await palette.locator("text=Nichts gefunden.").waitFor();
    await context.close();
  });

  it("writes the theme chosen in the palette and marks the settings stale", async () => {
    const { page, context } = await session.open({ fixtures: fixtures({ settings_update: { value: {} } }), hash: "#/start" });
    await page.waitForSelector('[data-testid="app-frame"]');
    const before = (await callsOf(page, "settings_get")).length;
    await page.keyboard.press("Control+k");
    await page.locator('[data-testid="command-palette"] >> text=Thema Tinte').click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("settings_update").length === 1);
    assert.deepEqual(await callsOf(page, "settings_update"), [{ req: { ui: { theme: "ink" } } }]);
    await page.waitForFunction((n) => window.__PLOVAN_FAKE__.callsOf("settings_get").length > n, before);
    await context.close();
  });

  it("offers to start installed programs and lists the recent files of projects", async () => {
    const program = (id, name, installed) => ({
      id,
      name,
      installations: installed ? [{ id: `${id}-1`, kind: "system", version: "1", location: `/usr/bin/${id}`, managedByPlovan: false }] : [],
    });
    const project = (i, lastFile) => ({
      id: `p ${i}`,
      name: `Projekt ${i}`,
      collection: null,
      dir: "x",
      inLibrary: true,
      fileCount: 1,
      lastFile: lastFile ? { relPath: `Motive/tief/motiv-${i}.png`, modifiedAt: "2026-01-01T00:00:00Z", programId: null, module: null } : null,
      createdAt: "2026-01-01T00:00:00Z",
      updatedAt: "2026-01-01T00:00:00Z",
      missing: false,
    });
    const { page, context, problems } = await session.open({
      fixtures: fixtures({
        programs_list: { value: { programs: [program("krita", "Krita", true), program("gimp", "GIMP", false), program("inkscape", "Inkscape", true)] } },
        // The second project has no last file; of the remaining seven the palette shows six.
        projects_list: { value: [1, 2, 3, 4, 5, 6, 7, 8].map((i) => project(i, i !== 2)) },
        program_launch: { value: { programId: "krita", installationId: "krita-1", pid: 1, startedAt: "x" } },
      }),
      hash: "#/start",
    });
    await page.waitForSelector('[data-testid="app-frame"]');
    const palette = page.locator('[data-testid="command-palette"]');
    await page.keyboard.press("Control+k");
    await palette.locator("text=Krita starten").waitFor();
    const launches = (await palette.locator(".palette-item").allTextContents()).filter((t) => t.endsWith(" starten"));
    assert.deepEqual(launches, ["Krita starten", "Inkscape starten"]);
    const recent = palette.locator('[cmdk-group]:has([cmdk-group-heading]:text-is("Zuletzt geöffnet")) .palette-item');
    assert.deepEqual(await recent.allTextContents(), [1, 3, 4, 5, 6, 7].map((i) => `motiv-${i}.pngProjekt ${i}`));

    await palette.locator("text=Krita starten").click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("program_launch").length === 1);
    assert.deepEqual(await callsOf(page, "program_launch"), [{ req: { programId: "krita" } }]);
    assert.equal(await palette.isVisible(), false);

    await page.keyboard.press("Control+k");
    await page.waitForFunction(() => document.activeElement?.tagName === "INPUT");
    await page.keyboard.type("Projekt 3");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => location.hash.startsWith("#/bibliothek"));
    assert.equal(new URL(page.url()).hash, "#/bibliothek?projekt=p%203");
    assert.deepEqual(problems.filter((p) => !p.includes("library")), []);
    await context.close();
  });

  it("leaves the recent group out without projects and shows a failed start as a toast", async () => {
    const { page, context } = await session.open({
      fixtures: fixtures({
        programs_list: { value: { programs: [{ id: "krita", name: "Krita", installations: [{ id: "k1" }] }] } },
        program_launch: { error: { kind: "launchFailed", programId: "krita", reason: "Die Datei ist nicht ausführbar." } },
      }),
      hash: "#/start",
    });
    await page.waitForSelector('[data-testid="app-frame"]');
    const palette = page.locator('[data-testid="command-palette"]');
    await page.keyboard.press("Control+k");
    await palette.locator("text=Krita starten").click();
    await page.locator('[role="alert"]').first().waitFor();
    await page.keyboard.press("Control+k");
    await palette.locator("text=Krita starten").waitFor();
    assert.equal(await palette.locator("text=Zuletzt geöffnet").count(), 0);
    await context.close();
  });

  it("opens help with F1 and with ? outside fields, but types ? into the palette's field", async () => {
    const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/start" });
    await page.waitForSelector('[data-testid="app-frame"]');
    await page.keyboard.press("F1");
    const help = page.locator('[data-testid="shortcut-help"]');
    await help.waitFor();
    assert.ok((await help.textContent()).includes("Alles geht ohne Maus."));
    await page.keyboard.press("Escape");
    await help.waitFor({ state: "hidden" });
    await page.keyboard.press("?");
    await help.waitFor();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+k");
    await page.waitForFunction(() => document.activeElement?.tagName === "INPUT");
    await page.keyboard.press("?");
    assert.equal(await page.locator('[data-testid="command-palette"] input').inputValue(), "?");
    assert.equal(await help.isVisible(), false);
    await context.close();
  });

  it("cycles the focus through the regions with F6 and Shift+F6", async () => {
    const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/gibt-es-nicht" });
    await page.waitForSelector('[data-testid="screen-not-found"]');
    const region = () => page.evaluate(() => document.activeElement?.closest("[data-region]")?.getAttribute("data-region") ?? null);
    await page.keyboard.press("F6");
    assert.equal(await region(), "rail");
    await page.keyboard.press("F6");
    assert.equal(await region(), "preview");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Zur Startseite");
    await page.keyboard.press("F6");
    assert.equal(await region(), "rail");
    await page.keyboard.press("Shift+F6");
    assert.equal(await region(), "preview");
    await context.close();
  });

  it("moves the focus from the rail into the view a shortcut opened", async () => {
    const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/gibt-es-nicht" });
    await page.waitForSelector('[data-testid="screen-not-found"]');
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return { inView: !!el?.closest(".app-view"), tag: el?.tagName ?? "", text: el?.textContent ?? "" };
      });
    await page.keyboard.press("F6");
    for (const [combo, title] of [
      ["Control+3", "Programme"],
      ["Control+1", "Start"],
      // Already there: the focus still leaves the rail.
      ["Control+1", "Start"],
    ]) {
      await page.locator('[data-testid="rail-start"]').focus();
      await page.keyboard.press(combo);
      await page
        .waitForFunction((title) => document.activeElement?.tagName === "H1" && document.activeElement.textContent === title, title, { timeout: 5000 })
        .catch(() => {});
      assert.deepEqual(await focused(), { inView: true, tag: "H1", text: title }, combo);
    }
    // Every navigation key of the key table, the settings' Ctrl+, among them.
    const missed = [];
    for (const [combo, path] of [...["/start", "/bibliothek", "/programme", "/druck", "/mockups", "/social", "/freistellen"].map((p, i) => [`Control+${i + 1}`, p]), ["Control+Comma", "/einstellungen"]]) {
      await page.locator('[data-testid="rail-start"]').focus();
      await page.keyboard.press(combo);
      // A view that replaces its heading once its data are there drops the focus for a frame.
      const arrived = () => page.waitForFunction((path) => location.hash.startsWith(`#${path}`) && !!document.activeElement?.closest(".app-view"), path, { timeout: 5000 }).catch(() => {});
      await arrived();
      await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
      await arrived();
      const at = await page.evaluate(() => ({ hash: location.hash, inView: !!document.activeElement?.closest(".app-view") }));
      if (!at.hash.startsWith(`#${path}`) || !at.inView) missed.push(`${combo} → ${at.hash}, Fokus ${at.inView ? "in der Ansicht" : "nicht in der Ansicht"}`);
    }
    assert.deepEqual(missed, []);
    await context.close();
  });

  it("shows every rail name whole at 1280 × 800 with many jobs running", async () => {
    const { page, context } = await session.open({
      fixtures: fixtures({ jobs_active: { value: Array.from({ length: 12 }, (_, i) => ({ ...scan, id: `j${i}` })) } }),
      hash: "#/start",
      viewport: { width: 1280, height: 800 },
    });
    await page.locator(".rail-count").waitFor();
    await page.evaluate(() => document.fonts.ready);
    const cut = await page.evaluate(() =>
      [...document.querySelectorAll(".rail-item-name")].filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent),
    );
    assert.deepEqual(cut, []);
    assert.equal(await page.locator(".rail-count").textContent(), "12");
    await context.close();
  });

  it("adds up quick zoom presses and keeps to 200", async () => {
    const { page, context } = await session.open({ fixtures: fixtures({ settings_update: { hold: true } }), hash: "#/start" });
    await page.waitForSelector('[data-testid="app-frame"]');
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("settings_get").length > 0);
    for (let i = 0; i < 5; i++) await page.keyboard.press("Control+=");
    const zooms = (await callsOf(page, "settings_update")).map((a) => a.req.ui.zoomPercent);
    assert.deepEqual(zooms, [110, 120, 130, 140, 150]);
    for (let i = 0; i < 7; i++) await page.keyboard.press("Control+=");
    assert.equal((await callsOf(page, "settings_update")).at(-1).req.ui.zoomPercent, 200);
    await page.keyboard.press("Control+0");
    assert.equal((await callsOf(page, "settings_update")).at(-1).req.ui.zoomPercent, 100);
    await context.close();
  });
});

describe("jobs", () => {
  it("shows a running job's progress, cancels it, and lists a failure with its error", async () => {
    const { page, context, problems } = await session.open({
      fixtures: fixtures({ jobs_active: { value: [scan] }, jobs_recent: { value: [failedInstall] }, job_cancel: { value: true } }),
      hash: "#/start",
    });
    await page.waitForSelector('[data-testid="jobs-button"]');
    await page.locator('[data-testid="jobs-lamp"]', { hasText: "läuft" }).waitFor({ state: "attached" });
    await page.keyboard.press("Control+j");
    const panel = page.locator('[data-testid="jobs-panel"]');
    await panel.waitFor();
    const row = panel.locator('[data-testid="job-job-scan"]');
    assert.ok((await row.textContent()).includes("Bibliothek einlesen · ~/Bibliothek"));
    assert.ok((await row.textContent()).includes("42 %"));
    await panel.locator('[data-testid="job-record-job-krita"]').waitFor();
    const failed = await panel.locator('[data-testid="job-record-job-krita"]').textContent();
    assert.ok(failed.includes("Installation · Krita") && failed.includes("gescheitert") && failed.includes("Keine Verbindung"), failed);
    await row.getByRole("button", { name: "Abbrechen: Bibliothek einlesen · ~/Bibliothek" }).click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("job_cancel").length === 1);
    assert.deepEqual(await callsOf(page, "job_cancel"), [{ req: { jobId: "job-scan" } }]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("toasts a job that ends and lights the lamp for an unseen failure until the panel opens", async () => {
    const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/start" });
    await page.waitForSelector('[data-testid="jobs-button"]');
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.listenerCount("jobs:changed") === 1);
    await fake(page, "fake.emit('jobs:changed', args[0]);", { active: [], finished: { ...failedInstall, info: { ...failedInstall.info, id: "j9" } } });
    const toast = page.locator('[data-testid="toast-error"]');
    await toast.waitFor();
    assert.equal(await toast.getAttribute("role"), "alert");
    assert.ok((await toast.textContent()).includes("Krita: gescheitert. Details unter Aufträge."));
    assert.equal(await page.locator('[data-testid="jobs-lamp"]').textContent(), "gescheitert");
    await page.click('[data-testid="jobs-button"]');
    await page.locator('[data-testid="jobs-panel"]').waitFor();
    assert.equal(await page.locator('[data-testid="jobs-lamp"]').textContent(), "keine Aufträge");
    await toast.getByRole("button", { name: "Schließen" }).click();
    await toast.waitFor({ state: "detached" });
    await context.close();
  });
});

describe("closing", () => {
  it("asks before quitting while jobs run and quits with force", async () => {
    const { page, context } = await session.open({ fixtures: fixtures({ app_close: { value: null } }), hash: "#/start" });
    await page.waitForFunction(() => window.__PLOVAN_FAKE__?.listenerCount("app:closeRequested") === 1);
    await fake(page, "fake.emit('app:closeRequested', { activeJobs: [args[0]] });", scan);
    const dialog = page.locator('[data-testid="close-request-dialog"]');
    await dialog.waitFor();
    const text = await dialog.textContent();
    assert.ok(text.includes("Noch 1 Auftrag läuft. Wenn du jetzt beendest, wird er abgebrochen und aufgeräumt."), text);
    assert.ok(text.includes("Bibliothek einlesen · ~/Bibliothek"));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    assert.deepEqual(await callsOf(page, "app_close"), []);
    await fake(page, "fake.emit('app:closeRequested', { activeJobs: [args[0], args[0]] });", scan);
    await dialog.waitFor();
    assert.ok((await dialog.textContent()).includes("Noch 2 Aufträge laufen."));
    await page.click('[data-testid="close-request-quit"]');
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.callsOf("app_close").length === 1);
    assert.deepEqual(await callsOf(page, "app_close"), [{ req: { force: true } }]);
    await context.close();
  });
});

describe("screenshots", () => {
  it("renders the frame at both window sizes in both worlds", async () => {
    const out = join(webDir, "test-results");
    mkdirSync(out, { recursive: true });
    for (const [width, height] of [
      [1280, 800],
      [1024, 680],
    ]) {
      for (const colorScheme of ["light", "dark"]) {
        const { page, context, problems } = await session.open({
          fixtures: fixtures({ jobs_active: { value: [scan] }, jobs_recent: { value: [failedInstall] } }),
          colorScheme,
          viewport: { width, height },
          hash: "#/start",
        });
        await page.waitForSelector('[data-testid="jobs-button"]');
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(out, `frame-${width}x${height}-${colorScheme}.png`) });
        await page.keyboard.press("Control+j");
        await page.locator('[data-testid="jobs-panel"]').waitFor();
        await page.screenshot({ path: join(out, `jobs-${width}x${height}-${colorScheme}.png`) });
        const rail = await page.evaluate(() => getComputedStyle(document.querySelector(".nav-rail")).backgroundColor);
        assert.equal(rail, "rgb(13, 13, 13)", "the rail is dark in both worlds");
        assert.deepEqual(problems, []);
        await context.close();
      }
    }
  });
});
