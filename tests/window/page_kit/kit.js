// What the window test pages share: the real bridge, answers as values, the
// page's own checks with their log, and the asset URLs that answers carry.
export const bridge = window.__PLOVAN_BRIDGE__;
// A refusal of the layer is a text, an error of a command its AppError object.
export const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const sum = (bytes) => bytes.reduce((a, b) => (a + b) % 1000000007, 0);

// The page's own checks, for the test program to read in its report; each is
// also listed in the page.
export const results = [];
export const check = (name, ok, detail = "") => {
  results.push({ name, ok: !!ok, detail: String(detail) });
  const li = document.createElement("li");
  li.textContent = `${ok ? "ok" : "FEHLER"} ${name} ${detail}`;
  document.getElementById("log").append(li);
};

// Every pvasset:// URL anywhere in a value.
export function assetUrls(value, out) {
  if (typeof value === "string") {
    if (value.startsWith("pvasset://")) out.push(value);
  } else if (Array.isArray(value)) {
    for (const v of value) assetUrls(v, out);
  } else if (value && typeof value === "object") {
    for (const v of Object.values(value)) assetUrls(v, out);
  }
  return out;
}

// What fetching the URL gave: its status, type and size.
export async function fetched(url) {
  try {
    const r = await fetch(url);
    const bytes = new Uint8Array(await r.arrayBuffer());
    return { url, status: r.status, type: r.headers.get("content-type"), size: bytes.length };
  } catch (e) {
    return { url, status: 0, type: String(e), size: 0 };
  }
}
