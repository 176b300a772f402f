// Walks the whole setup road of the shipped brand-fonts pack through the real
// bridge: list, preview, a foreign file placed by the test program, a second
// preview with its conflict, apply with its channel, the same plan again,
// history, undo and status. Every answer goes to the test program, which
// compares it with the files on disk after each step.
import { bridge, settle, sleep } from "/assets/kit.js";

const events = [];
bridge.listen("programs:changed", (payload) => events.push(payload));

async function run() {
  const a = {};
  a.list = await settle(bridge.invoke("setup_packs_list", {}));
  const pack = (a.list.value || []).find((p) => p.packId === "brand-fonts");
  const scopeId = pack && pack.scopes[0] ? pack.scopes[0].scopeId : "";
  a.scopeId = scopeId;
  a.previewNew = await settle(bridge.invoke("setup_preview", { req: { packId: "brand-fonts", scopeId } }));
  a.unknownScope = await settle(bridge.invoke("setup_preview", { req: { packId: "brand-fonts", scopeId: "000000000000" } }));
  a.placed = await settle(bridge.invoke("setup_probe_step", { req: { step: "placeForeign" } }));
  a.preview = await settle(bridge.invoke("setup_preview", { req: { packId: "brand-fonts", scopeId } }));
  const plan = a.preview.value || {};
  const resolutions = {};
  for (const c of plan.conflicts || []) resolutions[c.conflictId] = "keepBoth";
  const messages = [];
  const channel = bridge.createChannel((m) => messages.push(m));
  a.apply = await settle(
    bridge.invoke("setup_apply", { req: { planId: plan.planId, resolutions, components: [] }, onEvent: { channelId: channel } }),
  );
  bridge.closeChannel(channel);
  a.messages = messages;
  const unused = bridge.createChannel(() => {});
  a.again = await settle(
    bridge.invoke("setup_apply", { req: { planId: plan.planId, resolutions: {}, components: [] }, onEvent: { channelId: unused } }),
  );
  bridge.closeChannel(unused);
  a.jobs = await settle(bridge.invoke("jobs_recent", {}));
  a.afterApply = await settle(bridge.invoke("setup_probe_step", { req: { step: "afterApply" } }));
  a.history = await settle(bridge.invoke("setup_history", { req: { packId: "brand-fonts", scopeId } }));
  a.statusApplied = await settle(bridge.invoke("setup_status", { req: { packId: "brand-fonts" } }));
  const setupId = a.apply.value ? a.apply.value.setupId : "";
  a.badUndo = await settle(bridge.invoke("setup_undo", { req: { setupId: "a/b" } }));
  a.undo = await settle(bridge.invoke("setup_undo", { req: { setupId } }));
  a.undoAgain = await settle(bridge.invoke("setup_undo", { req: { setupId } }));
  a.statusUndone = await settle(bridge.invoke("setup_status", { req: { packId: "brand-fonts" } }));
  for (let i = 0; i < 40 && events.filter((e) => e.reason === "setupChanged").length < 2; i++) await sleep(50);
  a.events = events.slice();
  document.getElementById("log").textContent = JSON.stringify(a, null, 2);
  await bridge.invoke("setup_probe_report", { req: a });
}

run();
