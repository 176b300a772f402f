import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { DEFAULT_UI, pageSession, webDir } from "./harness.mjs";

const session = pageSession();

const MiB = 1024 * 1024;
const PIXELS =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4AWP8z8DwHwQYGBgY/jMwMAAAmQkD/ZQ1+rsAAAAASUVORK5CYII=";
const program = (id, name, size) => ({
  id, name, category: "raster", description: "", license: { spdx: "GPL-3.0" }, supportedOnThisPlatform: true,
  latest: { version: "5.2.0", releasedAt: null, downloadSize: size, availableForThisPlatform: true },
  installations: [], preferredInstallationId: null, updateAvailable: false, setup: null,
});
const plan = (id, name) => ({
  planId: `plan-${id}`, programId: id, programName: name, version: "5.2.0", channel: "stable",
  source: { host: "download.example.org", url: "https://download.example.org/x", mirrorRedirects: false },
  license: { spdx: "GPL-3.0", name: "GPL" }, artifact: { size: 200 * MiB, sha256: "ab".repeat(32), checksumOrigin: "upstream" },
  target: { dir: `/home/nutzer/Programme/${id}`, requiredBytes: 1, availableBytes: 2 }, replaces: null, existing: [], notes: [],
});
const installation = (id) => ({ id: `inst-${id}`, kind: "appImage", version: "5.2.0", location: "/x", managedByPlovan: true, verified: null, problems: [] });
const profile = {
  id: "tee", title: "T-Shirt vorne", techniques: ["dtg"], printAreaMm: { width: 300, height: 400 }, safeAreaMm: null, topMarginHintMm: null,
  widthPresets: [], defaultWidthMm: 280, targetDpi: 300, errorBelowDpi: 150, minPxPerSide: 500, maxPxPerSide: 10000,
  warnFileBytes: 31457280, maxFileBytes: 104857600, acceptedUploadFormats: ["png"], color: { exportProfile: "adobeRgb", acceptedProfiles: ["srgb"] },
  alpha: { semiMin: 1, semiMax: 254, ghostMax: 8, edgeRadiusPx: 2, warnShare: 0.05, errorShare: 0.3, severityOnLightGarment: "info", severityForDtf: "error" },
  strokes: { warnBelowPx: 9, criticalBelowPx: 4 }, source: { urls: [], checkedAt: null }, assumption: false,
};
const report = {
  file: { name: "probe.png", format: "png", widthPx: 4000, heightPx: 4000, bitDepth: 8, channels: "rgba", interlaced: false, animated: false, fileBytes: 1000 },
  dpi: { x: 300, y: 300, source: "pHYs" }, color: { profile: "srgb", iccDescription: null, srgbChunk: true },
  alpha: { present: true, transparentShare: 0.5, opaqueShare: 0.5, semiShareOfVisible: 0.0, semiAreaShareOfVisible: 0.0, ghostPixelCount: 0 },
  bounds: { x: 0, y: 0, width: 4000, height: 4000 }, marginsPx: null, trimmedPx: null, profileId: "tee", technique: "dtg",
  garment: { colorId: "schwarz", underbase: true },
  placement: { plannedWidthMm: 280, plannedHeightMm: 280, effectiveDpi: 300, maxWidthMmAtTargetDpi: 300, targetPx: { width: 1, height: 1 }, fitsPrintArea: true, fitsSafeArea: true },
  minStrokePx: 20, findings: [{ ruleId: "color.profileDiffers", severity: "warning", fix: null, params: { from: "sRGB", to: "Adobe RGB" }, region: null }], verdict: "ok",
};

function settings(onboarding = {}) {
  return { ui: { ...DEFAULT_UI, singleKeyShortcuts: true, calibrationPxPerMm: null }, onboarding: { status: "notStarted", step: 0, selectedPrograms: [], applySetup: true, updatedAt: null, ...onboarding } };
}

function fixtures(extra = {}, onboarding = {}) {
  return {
    settings_get: { value: settings(onboarding) },
    settings_update: { value: settings(onboarding) },
    jobs_active: { value: [] },
    jobs_recent: { value: [] },
    app_info: { value: { appVersion: "0.1.0", contractVersion: "1", os: "linux", arch: "x86_64", osVersion: "x", dataDir: "/d", logsDir: "/l", buildChannel: "stable" } },
    app_update_check: { value: { available: false, currentVersion: "0.1.0", version: null, date: null, notes: null, checkedAt: "x" } },
    programs_list: { value: { programs: [program("krita", "Krita", 200 * MiB), program("inkscape", "Inkscape", 200 * MiB)] } },
    projects_list: { value: [] },
    library_status: { value: { configured: false, root: null, initialized: false, entryCount: 0, totalBytes: 0, projectCount: 0 } },
    library_choose_root: { value: { candidateId: "c1", path: "/home/nutzer/Kollektiv", fileCount: 12, totalBytes: 2048, projectCount: 1, initialized: false, syncToolPlatform: "nextcloud", problems: [] } },
    library_use_root: { value: {} },
    install_preview: { value: plan("krita", "Krita") },
    install_start: { value: installation("krita"), messages: [{ type: "started", jobId: "j1", totalBytes: 0 }, { type: "downloadProgress", downloadedBytes: 10, totalBytes: 0, bytesPerSecond: 1 }] },
    samples_list: { value: { samples: [{ id: "s1", title: "Probe", description: "", handle: { id: "sample", name: "probe.png", displayPath: "probe.png", size: 1, mime: "image/png", url: PIXELS, source: "sample" } }] } },
    print_profiles_list: { value: [profile] },
    printcheck_analyze: { value: report },
    ...extra,
  };
}

const fake = (page, fn, ...args) => page.evaluate(([body, args]) => new Function("fake", "args", body)(window.__PLOVAN_FAKE__, args), [fn, args]);
const callsOf = (page, cmd) => fake(page, "return fake.callsOf(args[0]).map((c) => c.args);", cmd);
const reduced = { ...DEFAULT_UI, motion: "reduced" };

describe("onboarding", () => {
  it("takes a new user from the library to the assistant; a key ends the splash", async () => {
    const { page, context, problems } = await session.open({ fixtures: fixtures(), hash: "#/bibliothek" });
    await page.waitForFunction(() => location.hash.startsWith("#/erststart"));
    await page.getByTestId("kennung").waitFor();
    assert.equal(await page.getByTestId("kennung-channel").textContent(), "KANAL 1");
    await page.keyboard.press("x");
    await page.getByTestId("kennung-start").waitFor();
    assert.equal(await page.getByTestId("kennung-channel").textContent(), "KANAL 3");
    assert.equal(await page.title(), "Erststart – Plovan Studio");
    await page.keyboard.press("Enter");
    await page.getByTestId("screen-onboarding").waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("under reduced motion the splash is done at once", async () => {
    const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/erststart", ui: reduced });
    await page.getByTestId("kennung-start").waitFor();
    assert.equal(await page.getByTestId("kennung-channel").textContent(), "KANAL 3");
    await context.close();
  });

  it("resumes at step 3 with previews that hold the primary back, and installs drive step 4 and 5", async () => {
    const { page, context } = await session.open({
      fixtures: fixtures({ install_preview: { hold: true } }, { status: "inProgress", step: 5, selectedPrograms: ["krita", "inkscape"] }),
      hash: "#/erststart",
      ui: reduced,
    });
    await page.getByRole("heading", { name: "Prüfen und zustimmen" }).waitFor();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.heldCount("install_preview") === 2);
    const next = page.getByTestId("ob-next");
    assert.equal(await next.isDisabled(), true);
    await fake(page, "fake.release('install_preview', { value: args[0] });", plan("krita", "Krita"));
    await page.getByTestId("ob-review").getByText("download.example.org").waitFor();
    assert.equal(await next.isDisabled(), true);
    await fake(page, "fake.release('install_preview', { error: { kind: 'network', message: 'weg' } });");
    await page.getByText("Für Inkscape gibt es gerade keine Übersicht vor dem Laden.", { exact: false }).waitFor();
    assert.equal(await next.isDisabled(), false);
    await next.click();
    await page.getByRole("heading", { name: "Programme werden geladen" }).waitFor();
    await page.getByTestId("ob-state-krita").getByText("installiert").waitFor();
    assert.equal((await callsOf(page, "install_start")).length, 1);
    const [start] = await callsOf(page, "install_start");
    assert.equal(start.req.planId, "plan-krita");
    assert.equal(start.req.consent.sha256, "ab".repeat(32));
    // Inkscape had no preview, so it was not loaded either.
    await page.getByTestId("ob-outcome").getByText("1 von 2 geladen. Den Rest kannst du später unter Programme nachholen.").waitFor();
    await page.getByTestId("ob-remaining").getByText(/noch etwa \d+ Min\./).waitFor();
    await page.getByTestId("ob-next").click();
    await page.getByRole("heading", { name: "Einrichten" }).waitFor();
    await page.getByTestId("ob-setup").first().getByText("0 Bausteine angewendet").waitFor();
    await context.close();
  });

  it("reports two failed downloads as failed, in German and once, and does not let them wait for setup", async () => {
    const resolveError = { kind: "network", host: "download.example.org", message: "Couldn't resolve host name: Could not resolve host: download.example.org", retryable: true };
    const { page, context } = await session.open({
      fixtures: fixtures({ install_start: { error: resolveError } }, { status: "inProgress", step: 3, selectedPrograms: ["krita", "inkscape"] }),
      hash: "#/erststart",
      ui: reduced,
    });
    await page.getByTestId("ob-review").getByText("download.example.org").first().waitFor();
    await page.getByTestId("ob-next").click();
    const outcome = page.getByTestId("ob-outcome");
    await outcome.getByText("Nichts geladen. Du kannst die Programme später unter Programme nachholen.").waitFor();
    const downloads = await page.getByTestId("ob-downloads").innerText();
    assert.equal(downloads.split("Verbindung zu download.example.org abgebrochen.").length - 1, 2, downloads);
    assert.doesNotMatch(downloads, /resolve|Alles geladen/i);
    // Nothing more will load: the download track is over and only setup and trial remain.
    assert.equal(await page.getByTestId("ob-remaining").innerText(), "noch etwa 8 Min.");
    const apart = await page.getByTestId("ob-downloads").locator("li").first().evaluate((li) => {
      const state = li.querySelector('[data-testid^="ob-state-"]').getBoundingClientRect();
      const badge = li.querySelector(".status-word").getBoundingClientRect();
      return badge.left - state.right >= 8 || badge.top >= state.bottom;
    });
    assert.equal(apart, true, "state text and badge stand apart");
    mkdirSync(join(webDir, "test-results"), { recursive: true });
    await page.screenshot({ path: join(webDir, "test-results", "erststart-gescheitert.png") });
    await page.getByTestId("ob-next").click();
    await page.getByRole("heading", { name: "Einrichten" }).waitFor();
    const setup = await page.getByTestId("ob-setup").allInnerTexts();
    assert.equal(setup.length, 2);
    for (const row of setup) {
      assert.match(row, /nicht installiert/);
      assert.match(row, /gescheitert/);
      assert.doesNotMatch(row, /wartet auf die Installation/);
    }
    await context.close();
  });

  it("keeps a download with a total of 0 at 0 %", async () => {
    const { page, context } = await session.open({
      fixtures: fixtures({ install_start: { hold: true } }, { status: "inProgress", step: 3, selectedPrograms: ["krita"] }),
      hash: "#/erststart",
      ui: reduced,
    });
    await page.getByTestId("ob-review").getByText("download.example.org").waitFor();
    await page.getByTestId("ob-next").click();
    await page.waitForFunction(() => window.__PLOVAN_FAKE__.heldCount("install_start") === 1);
    const [start] = await callsOf(page, "install_start");
    await fake(page, "fake.send(args[0], { type: 'downloadProgress', downloadedBytes: 10, totalBytes: 0, bytesPerSecond: 1 });", start.onEvent.channelId ?? start.onEvent);
    await page.getByTestId("ob-downloads").getByText("0 %").waitFor();
    await context.close();
  });

  it("saves on leaving for later and lands on the start page", async () => {
    // Begun before: the fake answers every save with the same settings, so a status of
    // "notStarted" would send the start page straight back here.
    const { page, context } = await session.open({ fixtures: fixtures({}, { status: "inProgress" }), hash: "#/erststart", ui: reduced });
    await page.getByTestId("kennung-start").click();
    await page.getByTestId("ob-program-krita").getByRole("checkbox").check();
    await page.getByTestId("ob-size").getByText("Zusammen 200 MB bei deiner Wahl.").waitFor();
    await page.getByTestId("ob-later").click();
    await page.waitForFunction(() => location.hash === "#/start");
    const saves = (await callsOf(page, "settings_update")).map((c) => c.req.onboarding);
    assert.deepEqual(saves.at(-1), { status: "inProgress", step: 1, selectedPrograms: ["krita"], applySetup: true });
    await context.close();
  });

  it("chooses the folder on step 2 with the box deciding initialize", async () => {
    const { page, context } = await session.open({ fixtures: fixtures({}, { status: "inProgress", step: 2 }), hash: "#/erststart", ui: reduced });
    await page.getByTestId("ob-choose-folder").click();
    const dialog = page.getByTestId("choose-root-dialog");
    await dialog.getByText("12 Dateien · 2 KB · 1 Projekt gefunden").waitFor();
    await dialog.getByText("Erkannt: Nextcloud").waitFor();
    await dialog.getByTestId("choose-root-initialize").uncheck();
    await dialog.getByTestId("choose-root-use").click();
    await page.getByText("Gemeinsamer Ordner: /home/nutzer/Kollektiv").waitFor();
    assert.deepEqual((await callsOf(page, "library_use_root")).map((c) => c.req), [{ candidateId: "c1", initialize: false }]);
    await context.close();
  });

  it("blocks a folder with a blocking problem and only warns for a very large one", async () => {
    for (const [problem, blocked] of [["systemDirectory", true], ["veryLarge", false]]) {
      const candidate = { candidateId: "c1", path: "/etc", fileCount: 1, totalBytes: 1, projectCount: 0, initialized: true, syncToolPlatform: null, problems: [problem] };
      const { page, context } = await session.open({
        fixtures: fixtures({ library_choose_root: { value: candidate } }, { status: "inProgress", step: 2 }),
        hash: "#/erststart",
        ui: reduced,
      });
      await page.getByTestId("ob-choose-folder").click();
      await page.getByTestId(`choose-root-problem-${problem}`).waitFor();
      assert.equal(await page.getByTestId("choose-root-use").isDisabled(), blocked);
      assert.equal(await page.getByTestId("choose-root-initialize").count(), 0);
      await context.close();
    }
  });

  it("runs the whole assistant by keyboard, with the trial verdict, and finishes", async () => {
    const { page, context } = await session.open({ fixtures: fixtures({}, { status: "inProgress" }), hash: "#/erststart", ui: reduced });
    await page.getByTestId("kennung-start").waitFor();
    await page.keyboard.press("Enter");
    await page.getByTestId("screen-onboarding").waitFor();
    await page.getByTestId("ob-program-krita").getByRole("checkbox").focus();
    await page.keyboard.press("Space");
    await page.keyboard.press("Control+Enter");
    await page.getByRole("heading", { name: "Euer gemeinsamer Ordner" }).waitFor();
    await page.keyboard.press("Control+Enter");
    await page.getByTestId("ob-review").getByText("download.example.org").waitFor();
    await page.keyboard.press("Control+Enter");
    await page.getByRole("heading", { name: "Programme werden geladen" }).waitFor();
    await page.getByText("Alles geladen.").waitFor();
    await page.keyboard.press("Control+Enter");
    await page.getByRole("heading", { name: "Einrichten" }).waitFor();
    await page.keyboard.press("Control+Enter");
    await page.getByRole("heading", { name: "Probelauf" }).waitFor();
    await page.getByText("Druckbar mit Hinweisen · 1 Hinweis").waitFor();
    const [analysis] = await callsOf(page, "printcheck_analyze");
    assert.deepEqual(analysis.req, { handleId: "sample", profileId: "tee", garmentColorId: "schwarz" });
    await page.keyboard.press("Control+Enter");
    await page.getByTestId("screen-ready").waitFor();
    assert.equal(await page.title(), "STARTKLAR – Plovan Studio");
    await page.getByText("KRITA 5.2.0 eingerichtet").waitFor();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => location.hash === "#/start");
    const saves = (await callsOf(page, "settings_update")).map((c) => c.req.onboarding);
    assert.deepEqual(saves.at(-1), { status: "done", step: 6, selectedPrograms: ["krita"], applySetup: true });
    await context.close();
  });

  it("has no serious finding and leaves screenshots of every step", async () => {
    const dir = join(webDir, "test-results");
    mkdirSync(dir, { recursive: true });
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 680 }]) {
      for (const colorScheme of ["light", "dark"]) {
        const { page, context } = await session.open({ fixtures: fixtures(), hash: "#/erststart", ui: reduced, viewport, colorScheme });
        const shot = async (name) => {
          if (viewport.width === 1280 && colorScheme === "light") {
            const result = await new AxeBuilder({ page }).analyze();
            const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
            assert.deepEqual(bad.map((v) => `${name}: ${v.id} ${v.nodes.map((n) => n.target + " " + n.html).join(" ")}`), []);
          }
          await page.screenshot({ path: join(dir, `erststart-${name}-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
        };
        await page.getByTestId("kennung-start").waitFor();
        await shot("splash");
        await page.getByTestId("kennung-start").click();
        await page.getByTestId("ob-program-krita").getByRole("checkbox").check();
        await shot("1");
        await page.getByTestId("ob-next").click();
        await page.getByTestId("ob-choose-folder").waitFor();
        await shot("2");
        await page.getByTestId("ob-next").click();
        await page.getByTestId("ob-review").getByText("download.example.org").waitFor();
        await shot("3");
        await page.getByTestId("ob-next").click();
        await page.getByText("Alles geladen.").waitFor();
        await shot("4");
        await page.getByTestId("ob-next").click();
        await page.getByTestId("ob-setup").first().waitFor();
        await shot("5");
        await page.getByTestId("ob-next").click();
        await page.getByText("Druckbar mit Hinweisen · 1 Hinweis").waitFor();
        await shot("6");
        await page.getByTestId("ob-next").click();
        await page.getByTestId("screen-ready").waitFor();
        await shot("summary");
        await context.close();
      }
    }
  });
});
