// Waits for a dropped picture, removes its background through the real bridge
// with a progress channel, reads the result back through its pvfile URL and
// hands everything to the test program, which judges it.
import { bridge } from "/assets/kit.js";
const log = document.getElementById("log");
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: String(error && error.kind ? JSON.stringify(error) : error) }));

// The RGBA of a few points of the served PNG.
async function samplePixels(url) {
  const r = await fetch(url, { cache: "no-store" });
  const bitmap = await createImageBitmap(await r.blob());
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const g = canvas.getContext("2d");
  g.drawImage(bitmap, 0, 0);
  const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
  return { status: r.status, type: r.headers.get("content-type"), width: bitmap.width, height: bitmap.height,
           corner: at(1, 1), edge: at(40, 2), middle: at(32, 32) };
}

async function onDrop(payload) {
  const handle = payload.handles[0];
  const messages = [];
  const channel = bridge.createChannel((m) => messages.push(m));
  const req = { handleId: handle.id, method: { kind: "colorKey", sample: "corners", tolerance: 0.1 } };
  const answer = await settle(bridge.invoke("bgremove_run", { req, onEvent: { channelId: channel } }));
  bridge.closeChannel(channel);
  let pixels = null;
  if (answer.value && answer.value.url) pixels = await settle(samplePixels(answer.value.url));
  const report = { phase: "done", dropped: handle, messages, answer, pixels };
  log.textContent = JSON.stringify(report, null, 2);
  const next = await bridge.invoke("bgremove_probe_report", { req: report });
  if (next === "close") await bridge.invoke("app_close", { req: { force: false } });
}

async function run() {
  await bridge.listen("files:dropped", onDrop);
  await bridge.invoke("bgremove_probe_report", { req: { phase: "listening" } });
}

run();
