// Waits for a file dropped on the window, then calls the print check commands
// through the real bridge with its handle, fetches the overlay's pvfile URL,
// exports the file, and hands everything to the test program.
import { bridge, settle, sum } from "/assets/kit.js";

async function onDrop(payload) {
  const handle = (payload.handles ?? [])[0];
  const analyze = (profileId) => settle(bridge.invoke("printcheck_analyze", { req: { handleId: handle?.id, profileId } }));
  const answers = {
    dropped: handle ?? null,
    profiles: await settle(bridge.invoke("print_profiles_list", {})),
    front: await analyze("tee-front"),
    sleeve: await analyze("sleeve-left"),
    overlay: await settle(bridge.invoke("printcheck_overlay",
      { req: { handleId: handle?.id, profileId: "tee-front", overlay: "bounds" } })),
  };
  // The export of the dropped file beside its source, with its messages; the
  // large second file is exported twice at once, the second export while the
  // first still runs.
  const exportOf = (h, messages, destination = { kind: "besideSource" }, colorProfile = "adobeRgb", record = true) => {
    const channelId = bridge.createChannel((m) => messages.push(m));
    const req = {
      handleId: h?.id, profileId: "tee-front",
      options: {
        mode: "trimmed", plannedWidthMm: 100, offsetTopMm: 0, offsetCenterMm: 0, allowUpscale: true, colorProfile,
        fixes: { cleanGhostPixels: false, semiTransparency: "keep", nearBlackToPureBlack: false },
        writePlacementJson: record, destination,
      },
    };
    return settle(bridge.invoke("printcheck_export", { req, onEvent: { channelId } }));
  };
  const messages = [];
  answers.exported = await exportOf(handle, messages);
  answers.messages = messages;
  const big = (payload.handles ?? [])[1];
  const first = exportOf(big, []);
  await new Promise((r) => setTimeout(r, 50));
  answers.busy = await exportOf(big, []);
  answers.bigFirst = await first;
  // Through the save dialog, which the test program fills in.
  answers.dialog = await exportOf(handle, [], { kind: "dialog" }, "srgb", false);
  let fetched = null;
  const url = answers.overlay.value?.url;
  if (url) {
    try {
      const r = await fetch(url);
      const bytes = new Uint8Array(await r.arrayBuffer());
      fetched = { status: r.status, type: r.headers.get("content-type"), size: bytes.length, sum: sum(bytes) };
    } catch (e) {
      fetched = { status: 0, type: String(e), size: 0, sum: 0 };
    }
  }
  document.getElementById("log").textContent = JSON.stringify({ answers, fetched }, null, 2);
  await bridge.invoke("printcheck_probe_report", { req: { phase: "dropped", answers, fetched } });
}

async function main() {
  await bridge.listen("files:dropped", onDrop);
  await bridge.invoke("printcheck_probe_report", { req: { phase: "listening" } });
}

main();
