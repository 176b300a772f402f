// Waits for a file dropped on the window, then calls the print check commands
// through the real bridge with its handle, fetches the overlay's pvfile URL,
// and hands everything to the test program.
const bridge = window.__PLOVAN_BRIDGE__;
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
const sum = (bytes) => bytes.reduce((a, b) => (a + b) % 1000000007, 0);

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
