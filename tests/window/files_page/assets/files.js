// Changes a setting, exports the diagnostics through the save dialog, and after
// the restart reads the setting back; reports through probe_report.
import { bridge, results, check, settle } from "/assets/kit.js";
const shown = (x) => (typeof x === "string" ? x : JSON.stringify(x));

async function firstRun() {
  const before = await bridge.invoke("settings_get", {});
  check("settings_get answers the defaults", before.ui.zoomPercent === 100 && before.ui.theme === "system",
    shown(before.ui));
  const changed = await bridge.invoke("settings_update", { req: { ui: { zoomPercent: 140, theme: "ink" } } });
  check("settings_update answers the changed settings", changed.ui.zoomPercent === 140 && changed.ui.theme === "ink",
    shown(changed.ui));
  const refused = await settle(bridge.invoke("settings_update", { req: { ui: { zoomPercent: 49 } } }));
  const e = refused.error || {};
  check("a broken rule is an invalidInput object",
    e.kind === "invalidInput" && e.field === "ui.zoomPercent" && e.reason === "muss zwischen 50 und 200 liegen",
    shown(refused.error ?? refused.value));
  const undecodable = await settle(bridge.invoke("settings_update", { req: { downloads: { maxParallel: 256 } } }));
  check("an undecodable request is refused with a text",
    typeof undecodable.error === "string" && undecodable.error.startsWith("invalid args `req` for command `settings_update`"),
    shown(undecodable.error ?? undecodable.value));
  const network = await bridge.invoke("network_info", {});
  check("network_info lists nine endpoints and no telemetry",
    network.endpoints.length === 9 && network.telemetry === false && Array.isArray(network.recent),
    network.endpoints.length);
  const exported = await settle(bridge.invoke("diagnostics_export", {}));
  const handle = exported.value || {};
  check("diagnostics_export answers the handle of the chosen file",
    handle.source === "export" && handle.name === "diagnose-test.zip" && handle.size > 0,
    shown(exported.error ?? exported.value));
}

async function afterRestart() {
  const after = await bridge.invoke("settings_get", {});
  check("the setting survives the restart", after.ui.zoomPercent === 140 && after.ui.theme === "ink",
    shown(after.ui));
}

(async () => {
  try {
    const phase = await bridge.invoke("probe_phase", {});
    if (phase === "restarted") await afterRestart();
    else await firstRun();
  } catch (e) {
    check("page checks ran", false, shown(e));
  }
  await bridge.invoke("probe_report", { req: { results } });
})();
