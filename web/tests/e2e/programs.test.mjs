import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { DEFAULT_UI, pageSession, webDir } from "./harness.mjs";

const session = pageSession();

const SHA = "0123456789abcdef".repeat(4);

const installation = (extra = {}) => ({
  id: "blender-plovan",
  kind: "plovan",
  version: "4.1.0",
  location: "/home/ana/.local/share/plovan/programme/blender",
  managedByPlovan: true,
  verified: null,
  problems: [],
  ...extra,
});

const program = (id, name, category, extra = {}) => ({
  id,
  name,
  category,
  description: `${name} aus dem Katalog`,
  license: { spdx: "GPL-3.0-or-later" },
  supportedOnThisPlatform: true,
  latest: { version: "5.2.9", releasedAt: "2026-02-01T00:00:00Z", downloadSize: 314572800, availableForThisPlatform: true },
  installations: [],
  preferredInstallationId: null,
  updateAvailable: false,
  setup: null,
  ...extra,
});

const catalog = { sourceUrl: null, schemaVersion: 1, sequence: 3, generatedAt: "2026-03-01T08:00:00Z", expiresAt: "2026-04-01T00:00:00Z", expired: false, source: "remote", lastCheckAt: null, lastError: null };

function programsList(extra = {}) {
  return {
    programs: [
      program("krita", "Krita", "raster"),
      program("inkscape", "Inkscape", "vector", {
        installations: [installation({ id: "inkscape-system", kind: "system", managedByPlovan: false, version: "1.3.2", location: "/usr/bin/inkscape" })],
        updateAvailable: true,
      }),
      program("blender", "Blender", "3d", { installations: [installation()], updateAvailable: true, latest: { version: "4.2.1", releasedAt: null, downloadSize: 1, availableForThisPlatform: true } }),
    ],
    links: [{ id: "fontlink", name: "Schriftenquelle", note: "nur zum Nachlesen", description: "Schriften" }],
    catalog,
    ...extra,
  };
}

function installPlan(extra = {}) {
  return {
    planId: "plan-1",
    programId: "krita",
    programName: "Krita",
    version: "5.2.9",
    channel: "stable",
    source: { host: "download.example.org", url: "https://download.example.org/stable/krita/5.2.9/krita-5.2.9-x86_64.AppImage", mirrorRedirects: true },
    license: { spdx: "GPL-3.0-or-later", name: "GNU General Public License v3.0 or later" },
    artifact: { size: 314572800, sha256: SHA, checksumOrigin: "upstream" },
    target: { dir: "/home/ana/.local/share/plovan/programme", requiredBytes: 943718400, availableBytes: 53687091200 },
    replaces: null,
    existing: [],
    notes: [{ kind: "largeDownload" }],
    ...extra,
  };
}

function fixtures(extra = {}) {
  return {
    settings_get: { value: { ui: { ...DEFAULT_UI, singleKeyShortcuts: true, calibrationPxPerMm: null }, onboarding: { status: "done", applySetup: true } } },
    settings_update: { value: null },
    settings_choose_dir: { value: null },
    jobs_active: { value: [] },
    jobs_recent: { value: [] },
    job_cancel: { value: true },
    app_update_check: { value: { available: false, currentVersion: "0.1.0", version: null, date: null, notes: null, checkedAt: "x" } },
    app_open_external: { value: null },
    programs_list: { value: programsList() },
    programs_rescan: { value: programsList() },
    catalog_refresh: { value: { status: catalog, changed: false } },
    program_launch: { value: { programId: "krita", installationId: "krita-new", pid: 1, startedAt: "x" } },
    projects_list: { value: [] },
    install_preview: { value: installPlan() },
    install_start: { hold: true },
    ...extra,
  };
}

const fake = (page, fn, ...args) => page.evaluate(([body, args]) => new Function("fake", "args", body)(window.__PLOVAN_FAKE__, args), [fn, args]);
const callsOf = (page, cmd) => fake(page, "return fake.callsOf(args[0]).map((c) => c.args);", cmd);
const waitCalls = (page, cmd, n) => page.waitForFunction(([cmd, n]) => window.__PLOVAN_FAKE__.callsOf(cmd).length >= n, [cmd, n]);
const waitHeld = (page, cmd, n = 1) => page.waitForFunction(([cmd, n]) => window.__PLOVAN_FAKE__.heldCount(cmd) >= n, [cmd, n]);

async function openBoard(extra = {}, options = {}) {
  const opened = await session.open({ fixtures: fixtures(extra), hash: "#/programme", ...options });
  await opened.page.getByTestId("program-krita").waitFor();
  return opened;
}

async function startKritaInstall(page) {
  await page.getByTestId("row-action-krita").click();
  const dialog = page.getByTestId("install-dialog");
  await dialog.getByTestId("install-confirm").click();
  await waitHeld(page, "install_start");
  const args = (await callsOf(page, "install_start")).at(-1);
  return { dialog, args, channel: args.onEvent.channelId };
}

const send = (page, channel, message) => fake(page, "fake.send(args[0], args[1]);", channel, message);

async function serious(page, state) {
  const result = await new AxeBuilder({ page }).analyze();
  const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(bad.map((v) => `${state}: ${v.id} ${v.nodes.map((n) => n.target + " " + (n.any[0]?.message ?? "")).join(" ")}`), []);
}

describe("programs board", () => {
  it("shows rows from the list and follows a running install job", async () => {
    const { page, context, problems } = await openBoard();
    const krita = page.getByTestId("program-krita");
    await krita.getByText("5.2.9 verfügbar").waitFor();
    await krita.getByText("nicht installiert", { exact: true }).waitFor();
    await krita.getByText("Malen · Foto").waitFor();
    const inkscape = page.getByTestId("program-inkscape");
    await inkscape.getByText("gefunden", { exact: true }).waitFor();
    await inkscape.getByText("Gefunden: 1.3.2 in /usr/bin/inkscape").waitFor();
    assert.equal(await page.getByTestId("row-action-inkscape").textContent(), "Starten");
    await page.getByTestId("program-blender").getByText("4.1.0 → 4.2.1").waitFor();
    await page.getByText("Programm-Katalog vom 01.03.2026 (online geladen)").waitFor();
    await page.getByText("nur zum Nachlesen").waitFor();

    const job = { id: "job-9", kind: "install", subject: "Krita", startedAt: "x", cancellable: true, progress: 0.3, phase: "download", needsAttention: false };
    await fake(page, "fake.emit('jobs:changed', { active: [args[0]], finished: null });", job);
    await krita.getByText("lädt 50 %").waitFor();
    await krita.getByText("150 / 300 MB").waitFor();
    assert.equal(await page.getByTestId("row-action-krita").textContent(), "Abbrechen");
    await page.getByTestId("row-action-krita").click();
    await waitCalls(page, "job_cancel", 1);
    assert.deepEqual((await callsOf(page, "job_cancel"))[0].req, { jobId: "job-9" });
    await fake(page, "fake.emit('jobs:changed', { active: [{ ...args[0], phase: 'verifySignature', progress: 0.62 }], finished: null });", job);
    await krita.getByText("wird geprüft", { exact: true }).waitFor();

    // The update check asks both at once and then reads the list again.
    const before = (await callsOf(page, "programs_list")).length;
    await page.getByTestId("check-updates").click();
    await waitCalls(page, "programs_list", before + 1);
    assert.equal((await callsOf(page, "catalog_refresh")).length, 1);
    assert.equal((await callsOf(page, "programs_rescan")).length, 1);

    await page.getByRole("button", { name: "Markenhinweise" }).click();
    await page.getByTestId("trademarks-dialog").getByText("Plovan Studio ist kein offizielles Produkt", { exact: false }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("warns of an expired catalog and checks online from the notice", async () => {
    const { page, context } = await openBoard({ programs_list: { value: programsList({ catalog: { ...catalog, expired: true } }) } });
    const notice = page.getByTestId("catalog-expired");
    await notice.getByText("Der Programm-Katalog ist abgelaufen").waitFor();
    assert.equal(await page.getByText("Programm-Katalog vom").count(), 0);
    await notice.getByRole("button", { name: "Online prüfen" }).click();
    await waitCalls(page, "catalog_refresh", 1);
    await context.close();
  });
});

describe("install dialog", () => {
  it("reviews the plan, installs through the channel's phases and ends installed", async () => {
    const { page, context, problems } = await openBoard();
    await page.getByTestId("row-action-krita").click();
    const dialog = page.getByTestId("install-dialog");
    await dialog.getByText("download.example.org").waitFor();
    await dialog.getByText("5.2.9 · stabil · erschienen 01.02.2026").waitFor();
    await dialog.getByText("300 MB laden · 600 MB auf dem Datenträger · frei auf / 50 GB").waitFor();
    await dialog.getByText("SHA-256 0123 4567 … 89ab cdef").waitFor();
    // Before anything was loaded the checksum is what is expected, not yet a match.
    await dialog.getByText("erwartet: aus dem signierten Programm-Katalog", { exact: false }).waitFor();
    assert.doesNotMatch(await dialog.innerText(), /stimmt mit|Prüfsumme stimmt/);
    await dialog.getByText("Großer Download.", { exact: false }).waitFor();
    await dialog.getByRole("heading", { name: "Krita installieren" }).waitFor();
    assert.deepEqual((await callsOf(page, "install_preview"))[0].req, { programId: "krita" });

    await dialog.getByTestId("install-confirm").click();
    await waitHeld(page, "install_start");
    const [args] = await callsOf(page, "install_start");
    assert.equal(args.req.planId, "plan-1");
    const { acceptedAt, ...consent } = args.req.consent;
    assert.deepEqual(consent, { planId: "plan-1", sha256: SHA, licenseSpdx: "GPL-3.0-or-later", targetDir: "/home/ana/.local/share/plovan/programme" });
    assert.ok(!Number.isNaN(Date.parse(acceptedAt)));
    const channel = args.onEvent.channelId;
    await send(page, channel, { type: "started", jobId: "job-1", totalBytes: 314572800 });
    await send(page, channel, { type: "phase", phase: "download" });
    await send(page, channel, { type: "downloadProgress", downloadedBytes: 157286400, totalBytes: 314572800, bytesPerSecond: 2097152 });
    await dialog.getByText("150 / 300 MB · 2 MB/s").waitFor();
    // Esc does not close a running install.
    await page.keyboard.press("Escape");
    await dialog.getByText("Esc schließt nicht", { exact: false }).waitFor();
    await send(page, channel, { type: "phase", phase: "verifyChecksum" });
    await dialog.getByText("SHA-256 wird verglichen").waitFor();
    await send(page, channel, { type: "verified", sha256: SHA, signatureChecked: false });
    await dialog.getByText("Prüfsumme stimmt").waitFor();
    await send(page, channel, { type: "phase", phase: "extract" });
    await send(page, channel, { type: "extractProgress", entriesDone: 12, entriesTotal: 40, bytesWritten: 1 });
    await dialog.getByText("entpackt 12 von 40 Dateien").waitFor();
    await fake(page, "fake.release('install_start', { value: args[0] });", installation({ id: "krita-new", version: "5.2.9" }));
    await dialog.getByTestId("install-done").waitFor();
    await dialog.getByRole("heading", { name: "Krita 5.2.9 installiert" }).waitFor();
    await dialog.getByText("Prüfsumme stimmt Gruppe für Gruppe.").waitFor();
    await dialog.getByTestId("install-launch").click();
    await waitCalls(page, "program_launch", 1);
    assert.deepEqual((await callsOf(page, "program_launch"))[0].req, { programId: "krita" });
    assert.equal(await page.getByTestId("install-dialog").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  const ERRORS = [
    [{ kind: "checksumMismatch", file: "krita.AppImage", expected: SHA, actual: SHA.slice(0, 56) + "ffffffff" }, "checksum-error", "2 von 16 Blöcken weichen ab.", "Erneut laden und prüfen", "install_preview"],
    [{ kind: "network", host: "download.example.org", message: "x", retryable: true }, "install-error-network", "Verbindung zu download.example.org abgebrochen bei 100 von 300 MB.", "Jetzt erneut", "install_preview"],
    [{ kind: "diskFull", path: "C:\\Programme", neededBytes: 2147483648, availableBytes: 1073741824 }, "install-error-diskFull", "Auf C: fehlen 1 GB.", "Anderen Zielordner", "settings_choose_dir"],
    [{ kind: "busy", reason: "programRunning", jobId: null }, "install-error-programRunning", "Krita ist noch geöffnet.", "Erneut prüfen", "install_preview"],
    [{ kind: "cancelled" }, "install-error-cancelled", "Teildateien wurden gelöscht. Installiert wurde nichts.", "Erneut starten", "install_preview"],
    [{ kind: "planExpired", planId: "plan-1" }, "install-error-expired", "Die Übersicht vor dem Laden ist abgelaufen.", "Neu anzeigen", "install_preview"],
    [{ kind: "archiveInvalid", reason: "kaputt" }, "install-error-other", "Das Archiv ist beschädigt", "Erneut versuchen", "install_preview"],
  ];

  it("explains each kind of failure and retries it its own way", async () => {
    const { page, context } = await openBoard();
    for (const [error, testId, text, retry, retryCommand] of ERRORS) {
      const { dialog, args, channel } = await startKritaInstall(page);
      await send(page, channel, { type: "started", jobId: "job-1", totalBytes: 314572800 });
      await send(page, channel, { type: "downloadProgress", downloadedBytes: 104857600, totalBytes: 314572800, bytesPerSecond: 0 });
      await fake(page, "fake.release('install_start', { error: args[0] });", error);
      const notice = dialog.getByTestId(testId);
      await notice.getByText(text, { exact: false }).first().waitFor();
      const button = dialog.getByTestId("install-retry");
      assert.equal(await button.textContent(), retry);
      const before = (await callsOf(page, retryCommand)).length;
      await button.click();
      await waitCalls(page, retryCommand, before + 1);
      await dialog.getByTestId("install-confirm").waitFor();
      await dialog.getByRole("button", { name: "Abbrechen" }).click();
      await page.getByTestId("install-dialog").waitFor({ state: "detached" });
      void args;
    }
    await context.close();
  });

  it("opens the second of two queued requests when the first goes to the background", async () => {
    const { page, context } = await openBoard({
      install_preview: { value: installPlan() },
    });
    await page.evaluate(() => window.__PLOVAN_INSTALL_DIALOG__.getState().openQueue([{ programId: "krita" }, { programId: "blender", version: "4.2.1" }]));
    const dialog = page.getByTestId("install-dialog");
    await dialog.getByTestId("install-confirm").click();
    await waitHeld(page, "install_start");
    await dialog.getByTestId("install-background").click();
    await dialog.getByRole("heading", { name: "Blender installieren" }).waitFor();
    await waitCalls(page, "install_preview", 2);
    assert.deepEqual((await callsOf(page, "install_preview"))[1].req, { programId: "blender", version: "4.2.1" });
    await context.close();
  });

  it("drops a late answer of an earlier preview", async () => {
    const { page, context } = await openBoard({ settings_choose_dir: { hold: true } });
    // Preview answers are handed out by the test in the order it chooses.
    await page.evaluate(() => {
      const bridge = window.__PLOVAN_BRIDGE__;
      const invoke = bridge.invoke.bind(bridge);
      window.__previews = [];
      bridge.invoke = (cmd, args) =>
        cmd === "install_preview" ? new Promise((resolve) => window.__previews.push(resolve)) : invoke(cmd, args);
    });
    const answer = (i, dir) => page.evaluate(([i, p]) => window.__previews[i](p), [i, installPlan({ planId: `p${i}`, target: { dir, requiredBytes: 1, availableBytes: 1 } })]);
    await page.getByTestId("row-action-krita").click();
    await page.waitForFunction(() => window.__previews.length === 1);
    await answer(0, "/erst");
    const dialog = page.getByTestId("install-dialog");
    // Two folder choices in a row: each reloads the preview when it answers.
    await dialog.getByRole("button", { name: "Ändern" }).click();
    await dialog.getByRole("button", { name: "Ändern" }).click();
    await waitHeld(page, "settings_choose_dir", 2);
    await fake(page, "fake.release('settings_choose_dir', { value: null }); fake.release('settings_choose_dir', { value: null });");
    await page.waitForFunction(() => window.__previews.length === 3);
    await answer(2, "/neu");
    await dialog.getByText("/neu").waitFor();
    await answer(1, "/alt");
    await page.waitForTimeout(100);
    assert.equal(await dialog.getByText("/alt").count(), 0);
    await dialog.getByTestId("install-confirm").click();
    await waitHeld(page, "install_start");
    assert.equal((await callsOf(page, "install_start"))[0].req.planId, "p2");
    await context.close();
  });

  it("works by keyboard alone from the board", async () => {
    const { page, context } = await openBoard();
    await page.getByTestId("program-krita").focus();
    await page.keyboard.press("Control+Enter");
    const dialog = page.getByTestId("install-dialog");
    await dialog.getByTestId("install-confirm").waitFor();
    await page.keyboard.press("Control+Enter");
    await waitHeld(page, "install_start");
    await dialog.getByTestId("install-background").waitFor();
    await page.keyboard.press("Escape");
    await page.waitForTimeout(100);
    assert.equal(await dialog.isVisible(), true);
    await dialog.getByTestId("install-background").waitFor();
    await context.close();
  });

  it("passes the accessibility scan and keeps its buttons in the window", async () => {
    const dir = join(webDir, "test-results");
    mkdirSync(dir, { recursive: true });
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 680 }]) {
      for (const colorScheme of ["light", "dark"]) {
        const { page, context } = await openBoard({}, { viewport, colorScheme });
        const tag = `${viewport.width}x${viewport.height}-${colorScheme}`;
        await page.screenshot({ path: join(dir, `programme-${tag}.png`) });
        if (viewport.width === 1280 && colorScheme === "light") await serious(page, "board");
        await page.getByTestId("row-action-krita").click();
        const dialog = page.getByTestId("install-dialog");
        await dialog.getByTestId("install-confirm").waitFor();
        await page.screenshot({ path: join(dir, `installieren-${tag}.png`) });
        if (viewport.width === 1280 && colorScheme === "light") await serious(page, "review");
        if (viewport.width === 1024) {
          for (const locator of [dialog.getByTestId("install-confirm"), dialog.getByRole("button", { name: "Abbrechen" })]) {
            const box = await locator.boundingBox();
            assert.ok(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height, JSON.stringify(box));
          }
        }
        await dialog.getByTestId("install-confirm").click();
        await waitHeld(page, "install_start");
        const [args] = await callsOf(page, "install_start");
        await send(page, args.onEvent.channelId, { type: "started", jobId: "job-1", totalBytes: 314572800 });
        await page.screenshot({ path: join(dir, `installieren-laeuft-${tag}.png`) });
        if (viewport.width === 1280 && colorScheme === "light") await serious(page, "running");
        await fake(page, "fake.release('install_start', { error: args[0] });", ERRORS[0][0]);
        await dialog.getByTestId("checksum-error").waitFor();
        await page.screenshot({ path: join(dir, `installieren-pruefsumme-${tag}.png`) });
        if (viewport.width === 1280 && colorScheme === "light") await serious(page, "checksum error");
        await context.close();
      }
    }
  });
});
