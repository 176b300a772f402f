// Calls the three brand commands through the real bridge, fetches every asset
// URL their answers carry, and hands both to the test program.
const bridge = window.__PLOVAN_BRIDGE__;
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));

function assetUrls(value, out) {
  if (typeof value === "string") {
    if (value.startsWith("pvasset://")) out.push(value);
  } else if (Array.isArray(value)) {
    for (const v of value) assetUrls(v, out);
  } else if (value && typeof value === "object") {
    for (const v of Object.values(value)) assetUrls(v, out);
  }
  return out;
}

async function fetched(url) {
  try {
    const r = await fetch(url);
    const bytes = new Uint8Array(await r.arrayBuffer());
    return { url, status: r.status, type: r.headers.get("content-type"), size: bytes.length };
  } catch (e) {
    return { url, status: 0, type: String(e), size: 0 };
  }
}

async function run() {
  const answers = {
    brand: await settle(bridge.invoke("brand_get", {})),
    mockups: await settle(bridge.invoke("mockup_templates_list", { req: { ignored: true } })),
    social: await settle(bridge.invoke("social_templates_list", {})),
  };
  const urls = assetUrls([answers.brand.value, answers.mockups.value, answers.social.value], []);
  const fetches = [];
  for (const url of urls) fetches.push(await fetched(url));
  document.getElementById("log").textContent = JSON.stringify({ answers, fetches }, null, 2);
  await bridge.invoke("brand_probe_report", { req: { answers, fetches } });
}

run();
