import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { DEFAULT_UI, pageSession, webDir } from "./harness.mjs";

const session = pageSession();

const installation = (extra = {}) => ({
  id: "blender-plovan",
  kind: "plovan",
  version: "4.1.0",
  location: "/home/ana/.local/share/plovan/programme/blender/blender",
  managedByPlovan: true,
  verified: { sha256: "x" },
  problems: [],
  ...extra,
});

const scope = { scopeId: "blender-profile", scopeKind: "userProfile", installationIds: ["blender-plovan"], status: "notApplied" };

const blender = (extra = {}) => ({
  id: "blender",
  name: "Blender",
  category: "3d",
  description: "3D",
  license: { spdx: "GPL-2.0-or-later" },
  supportedOnThisPlatform: true,
  latest: { version: "4.2.1", releasedAt: null, downloadSize: 104857600, availableForThisPlatform: true },
  installations: [installation()],
  preferredInstallationId: null,
  updateAvailable: false,
  setup: { packId: "blender-pack", scopes: [scope] },
  ...extra,
});

const inkscape = {
  ...blender(),
  id: "inkscape",
  name: "Inkscape",
  category: "vector",
  setup: null,
  installations: [installation({ id: "inkscape-system", kind: "system", managedByPlovan: false, version: "1.3.2", location: "/usr/bin/inkscape", verified: null })],
};

const list = (programs = [blender(), inkscape]) => ({ programs, links: [], catalog: null });

const setupPlan = (extra = {}) => ({
  planId: "sp-1",
  packLabel: "Plovan für Blender",
  components: [
    { id: "palette", label: "Palette", optional: false, defaultSelected: true, status: "new", preview: { colors: ["#ff0000", "#00ff00"] }, operations: [{ kind: "create", target: "/home/ana/.config/blender/4.1/palettes/plovan.kpl" }] },
    { id: "template", label: "Startvorlage", optional: false, defaultSelected: true, status: "userModified", preview: { formats: ["blend"] }, operations: [{ kind: "conflict", target: "/home/ana/.config/blender/4.1/startup.blend" }, { kind: "create", target: "/x" }] },
    { id: "fonts", label: "Schriften", optional: true, defaultSelected: false, status: "current", preview: { fonts: ["Anybody"] }, operations: [{ kind: "installFont", target: "/home/ana/.local/share/fonts/anybody.ttf" }] },
  ],
  conflicts: [{ conflictId: "c-template", componentId: "template", keepBothName: "startup (Plovan).blend" }],
  previous: null,
  programRunning: false,
  restartHint: true,
  ...extra,
});

const historyRecord = (extra = {}) => ({
  setupId: "set-1",
  packId: "blender-pack",
  programId: "blender",
  scopeId: "blender-profile",
  packVersion: "1.2.0",
  components: ["palette"],
  appliedAt: "2026-03-05T09:07:00Z",
  status: "applied",
  filesWritten: 3,
  backupsTaken: 1,
  undoAvailable: true,
  failures: [],
  ...extra,
});

function fixtures(extra = {}) {
  return {
    settings_get: { value: { ui: { ...DEFAULT_UI, singleKeyShortcuts: true, calibrationPxPerMm: null }, onboarding: { status: "done", applySetup: true } } },
    settings_update: { value: null },
    jobs_active: { value: [] },
    jobs_recent: { value: [] },
    app_update_check: { value: { available: false, currentVersion: "0.1.0", version: null, date: null, notes: null, checkedAt: "x" } },
    programs_list: { value: list() },
    projects_list: { value: [] },
    library_status: { value: { configured: true } },
    library_query: {
      value: {
        entries: [
          { id: "e1", fileName: "szene.blend", openWith: "blender", modifiedAt: "2026-01-02T10:00:00Z" },
          { id: "e2", fileName: "motiv.kra", openWith: "krita", modifiedAt: "2026-01-02T10:00:00Z" },
        ],
        total: 2,
        offset: 0,
        facets: { kinds: {}, collections: {}, tags: {} },
      },
    },
    setup_preview: { value: setupPlan() },
    setup_history: { value: [historyRecord(), historyRecord({ setupId: "set-0", status: "undone", undoAvailable: false, filesWritten: 1, backupsTaken: 0, packVersion: "1.1.0" })] },
    setup_undo: { value: { restored: 1, removed: 2, keptModified: [] } },
    installation_remove: { hold: true },
    program_launch: { value: { programId: "blender", installationId: "blender-plovan", pid: 1, startedAt: "x" } },
    app_open_external: { value: null },
    app_reveal: { value: null },
    ...extra,
  };
}

const fake = (page, fn, ...args) => page.evaluate(([body, args]) => new Function("fake", "args", body)(window.__PLOVAN_FAKE__, args), [fn, args]);
const callsOf = (page, cmd) => fake(page, "return fake.callsOf(args[0]).map((c) => c.args);", cmd);
const waitCalls = (page, cmd, n) => page.waitForFunction(([cmd, n]) => window.__PLOVAN_FAKE__.callsOf(cmd).length >= n, [cmd, n]);
const waitHeld = (page, cmd, n = 1) => page.waitForFunction(([cmd, n]) => window.__PLOVAN_FAKE__.heldCount(cmd) >= n, [cmd, n]);

async function openDetail(hash, extra = {}, options = {}) {
  const opened = await session.open({ fixtures: fixtures(extra), hash, ...options });
  await opened.page.getByTestId("screen-program-detail").waitFor();
  return opened;
}

async function serious(page, state) {
  const result = await new AxeBuilder({ page }).analyze();
  const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(bad.map((v) => `${state}: ${v.id} ${v.nodes.map((n) => n.target + " " + (n.any[0]?.message ?? "")).join(" ")}`), []);
}

describe("program detail", () => {
  it("shows the head, the overview and switches tabs by address and keyboard", async () => {
    const { page, context, problems } = await openDetail("#/programme/blender");
    await page.getByText("/ Blender").waitFor();
    await page.getByText("3D-Szenen bauen und Mockup-Grundbilder rendern.").waitFor();
    await page.getByText("Von Plovan Studio · 4.1.0").waitFor();
    await page.getByText("stimmte beim Laden").waitFor();
    assert.equal(await page.getByTestId("detail-target").textContent(), "/home/ana/.local/share/plovan/programme/blender");
    await page.getByText("szene.blend").waitFor();
    assert.equal(await page.getByText("motiv.kra").count(), 0);
    assert.equal(await page.getByTestId("detail-action").locator(".btn-label").textContent(), "Starten");

    await page.getByRole("tab", { name: "Übersicht" }).focus();
    await page.keyboard.press("ArrowRight");
    await page.getByTestId("setup-summary").waitFor();
    await page.waitForFunction(() => location.hash.endsWith("?tab=einrichtung"));
    await page.keyboard.press("ArrowRight");
    await page.getByTestId("setup-history").waitFor();
    await page.waitForFunction(() => location.hash.endsWith("?tab=verlauf"));
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => location.hash === "#/programme/blender");

    await page.goto(session.server.url + "#/programme/blender?tab=verlauf");
    await page.getByTestId("setup-history").waitFor();
    assert.equal(await page.getByRole("tab", { name: "Verlauf" }).getAttribute("aria-selected"), "true");
    // Alt+Left goes back to the board.
    await page.keyboard.press("Alt+ArrowLeft");
    await page.getByTestId("screen-programs").waitFor();
    await page.goto(session.server.url + "#/programme/gibtsnicht");
    await page.getByText("Dieses Programm gibt es nicht.").waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("removes a managed installation and holds the removing state through a refetch", async () => {
    const { page, context } = await openDetail("#/programme/blender");
    await page.getByRole("button", { name: "Weitere Aktionen" }).click();
    await page.getByRole("menuitem", { name: "Deinstallieren …" }).click();
    const dialog = page.getByTestId("remove-dialog");
    await dialog.getByText("Gelöscht wird /home/ana/.local/share/plovan/programme/blender/blender (300 MB). Deine Blender-Dateien und die Einrichtung bleiben.").waitFor();
    await dialog.getByTestId("remove-confirm").click();
    await waitHeld(page, "installation_remove");
    assert.deepEqual((await callsOf(page, "installation_remove"))[0].req, { installationId: "blender-plovan", mode: "deleteFiles" });
    await page.getByText("wird deinstalliert …").waitFor();
    assert.equal(await page.getByTestId("detail-action").isDisabled(), true);
    // The refetch after the removal still lists the installation: the state holds until it settles.
    await fake(page, "fake.setFixture('programs_list', { hold: true });");
    const before = (await callsOf(page, "programs_list")).length;
    await fake(page, "fake.release('installation_remove', { value: null });");
    await waitCalls(page, "programs_list", before + 1);
    await page.getByText("Blender ist deinstalliert.").waitFor();
    await page.waitForTimeout(100);
    await page.getByText("wird deinstalliert …").waitFor();
    await fake(page, "fake.release('programs_list', { value: args[0] });", list([blender({ installations: [] }), inkscape]));
    await page.getByText("nicht installiert", { exact: true }).waitFor();
    assert.equal(await page.getByText("wird deinstalliert …").count(), 0);
    await context.close();
  });

  it("forgets an installation made outside", async () => {
    const { page, context } = await openDetail("#/programme/inkscape", { installation_remove: { value: null } });
    await page.getByRole("button", { name: "Weitere Aktionen" }).click();
    await page.getByRole("menuitem", { name: "Aus der Liste entfernen" }).click();
    const dialog = page.getByTestId("remove-dialog");
    await dialog.getByRole("heading", { name: "Inkscape aus der Liste entfernen?" }).waitFor();
    await dialog.getByRole("button", { name: "Entfernen" }).click();
    await waitCalls(page, "installation_remove", 1);
    assert.deepEqual((await callsOf(page, "installation_remove"))[0].req, { installationId: "inkscape-system", mode: "forget" });
    await page.getByText("Inkscape steht nicht mehr in der Liste.").waitFor();
    await context.close();
  });

  it("applies the setup through its channel, shows a failure and undoes", async () => {
    const { page, context } = await openDetail("#/programme/blender?tab=einrichtung", { setup_apply: { hold: true } });
    await page.getByTestId("setup-summary").getByText("Plovan für Blender · noch nicht angewendet").waitFor();
    await page.getByText("Daneben ablegen als startup (Plovan).blend").waitFor();
    const bar = page.getByTestId("setup-output");
    await bar.getByText("2 Bausteine").waitFor();
    await page.getByRole("radio", { name: "Überschreiben" }).check();
    await bar.getByText("Sicherung wird angelegt").waitFor();
    await bar.getByRole("button", { name: /Einrichtung anwenden/ }).click();
    await waitHeld(page, "setup_apply");
    const [args] = await callsOf(page, "setup_apply");
    assert.deepEqual(args.req, { planId: "sp-1", components: ["palette", "template"], resolutions: { "c-template": "overwrite" } });
    await fake(page, "fake.send(args[0], { type: 'started', jobId: 'job-s', total: 3 }); fake.send(args[0], { type: 'step', index: 1, total: 4, componentId: 'palette', operation: { kind: 'create', target: '/x', sourceId: 's', bytes: 1, conflictId: null } });", args.onEvent.channelId);
    await bar.getByRole("progressbar").and(page.locator('[aria-valuenow="25"]')).waitFor();
    await fake(page, "fake.release('setup_apply', { value: args[0] });", historyRecord({ components: ["palette", "template"], failures: [{ target: "/home/ana/.config/blender/4.1/palettes/plovan.kpl", error: { kind: "busy", reason: "programRunning", jobId: null } }] }));
    await page.getByTestId("setup-failure-palette").getByText("plovan.kpl ist von Blender gesperrt. Schließe Blender und wende erneut an.").waitFor();
    await page.getByTestId("setup-row-palette").getByText("gescheitert").waitFor();
    await bar.getByText("Blender neu starten, damit die Bausteine erscheinen.", { exact: false }).waitFor();
    await page.getByTestId("setup-undo").click();
    await waitCalls(page, "setup_undo", 1);
    assert.deepEqual((await callsOf(page, "setup_undo"))[0].req, { setupId: "set-1" });
    await page.getByText("Rückgängig gemacht: 1 Sicherung zurückgespielt, 2 Dateien entfernt.").waitFor();
    await context.close();
  });

  it("restores from the history and marks every result stale", async () => {
    const { page, context } = await openDetail("#/programme/blender?tab=verlauf");
    const history = page.getByTestId("setup-history");
    await history.getByText("Einrichtung angewendet", { exact: true }).waitFor();
    await history.getByText("Einrichtung rückgängig gemacht").waitFor();
    await history.getByText("1.1.0 · 1 Datei · 0 Sicherungen", { exact: false }).waitFor();
    assert.deepEqual((await callsOf(page, "setup_history"))[0].req, { packId: "blender-pack", scopeId: "blender-profile" });
    const before = (await callsOf(page, "programs_list")).length;
    await history.getByRole("button", { name: "Wiederherstellen" }).click();
    await waitCalls(page, "setup_undo", 1);
    await waitCalls(page, "programs_list", before + 1);
    await context.close();
  });

  it("works through the setup tab by keyboard, Ctrl+Enter applying through the output bar", async () => {
    const { page, context } = await openDetail("#/programme/blender", { setup_apply: { value: historyRecord({ components: ["palette"] }) } });
    await page.getByRole("tab", { name: "Übersicht" }).focus();
    await page.keyboard.press("ArrowRight");
    await page.getByTestId("setup-summary").getByText("Plovan für Blender", { exact: false }).waitFor();
    // Leave only the palette selected, by keys.
    await page.getByTestId("setup-select-template").focus();
    await page.keyboard.press("Space");
    await page.getByTestId("setup-output").getByText("1 Baustein", { exact: true }).waitFor();
    await page.keyboard.press("Control+Enter");
    await waitCalls(page, "setup_apply", 1);
    assert.deepEqual((await callsOf(page, "setup_apply"))[0].req.components, ["palette"]);
    await page.getByTestId("setup-undo").waitFor();
    await context.close();
  });

  it("passes the accessibility scan and leaves screenshots", async () => {
    const dir = join(webDir, "test-results");
    mkdirSync(dir, { recursive: true });
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 680 }]) {
      for (const colorScheme of ["light", "dark"]) {
        const tag = `${viewport.width}x${viewport.height}-${colorScheme}`;
        for (const [name, hash, ready] of [
          ["uebersicht", "#/programme/blender", "szene.blend"],
          ["einrichtung", "#/programme/blender?tab=einrichtung", "Daneben ablegen als startup (Plovan).blend"],
          ["verlauf", "#/programme/blender?tab=verlauf", "Wiederherstellen"],
        ]) {
          const { page, context } = await openDetail(hash, {}, { viewport, colorScheme });
          await page.getByText(ready).first().waitFor();
          await page.screenshot({ path: join(dir, `programm-${name}-${tag}.png`) });
          if (viewport.width === 1280 && colorScheme === "light") await serious(page, name);
          await context.close();
        }
      }
    }
  });
});
