// Fetches through the file schemes from the page's own origin and reports
// what arrived through protocols_probe_report.
import { bridge, results, check, settle, sum } from "/assets/kit.js";

// The headers every answer carries, where the page can read them: a cross-origin
// answer shows only the safelisted ones, so the test program checks the full
// list as it went to the web view. That fetch reads the answer at all shows
// that "Access-Control-Allow-Origin" named the page.
const common = (r) => [
  ["access-control-allow-origin", "plovan://localhost"],
  ["x-content-type-options", "nosniff"],
  ["vary", "Origin"],
  ["cross-origin-resource-policy", "cross-origin"],
].filter(([name, want]) => r.headers.get(name) !== null && r.headers.get(name) !== want)
  .map(([name]) => `${name}=${r.headers.get(name)}`);
const describe = (r, bytes) =>
  `${r.status} type=${r.headers.get("content-type")} length=${r.headers.get("content-length")} ` +
  `cache=${r.headers.get("cache-control")} body=${bytes.length} ${common(r).join(" ")}`;

async function fetchBytes(url, init) {
  const r = await fetch(url, init);
  return { r, bytes: new Uint8Array(await r.arrayBuffer()) };
}

function imageLoads(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => resolve("error");
    img.src = url;
  });
}

async function expectServed(name, url, want) {
  const got = await settle(fetchBytes(url));
  if (got.error) return check(name, false, got.error);
  const { r, bytes } = got.value;
  check(name, r.status === 200 && r.headers.get("content-type") === want.mime &&
    r.headers.get("content-length") === String(want.size) && r.headers.get("cache-control") === want.cache &&
    bytes.length === want.size && sum(bytes) === want.sum && common(r).length === 0, describe(r, bytes));
}

async function expectNotFound(name, url, init) {
  const got = await settle(fetchBytes(url, init));
  if (got.error) return check(name, false, got.error);
  const { r, bytes } = got.value;
  check(name, r.status === 404 && bytes.length === 0 &&
    r.headers.get("content-type") === "text/plain; charset=utf-8" && r.headers.get("cache-control") === "no-store" &&
    r.headers.get("content-length") !== String(1) && common(r).length === 0, describe(r, bytes));
}

async function run() {
  const urls = await bridge.invoke("protocols_probe_urls", {});

  await expectServed("pvfile handle served", urls.file.url, { ...urls.file, cache: "no-store" });
  const fileHead = await settle(fetchBytes(urls.file.url, { method: "HEAD" }));
  check("pvfile HEAD: length without body", fileHead.value && fileHead.value.r.status === 200 &&
    fileHead.value.r.headers.get("content-length") === String(urls.file.size) && fileHead.value.bytes.length === 0,
    fileHead.value ? describe(fileHead.value.r, fileHead.value.bytes) : fileHead.error);
  check("pvfile handle shows as an image", (await imageLoads(urls.file.url)) === urls.file.dimensions);
  await expectNotFound("pvfile unknown handle", "pvfile://localhost/00000000-0000-4000-8000-000000000000");
  await expectNotFound("pvfile encoded slash", urls.file.url.replace(/-/, "%2F"));
  await expectNotFound("pvfile POST", urls.file.url, { method: "POST", body: "x" });

  await expectNotFound("pvthumb without an open library", "pvthumb://localhost/entry-1");
  check("pvthumb image falls back to the placeholder", (await imageLoads("pvthumb://localhost/entry-1")) === "error");

  await bridge.invoke("protocols_probe_library", {});
  const wide = await imageLoads("pvthumb://localhost/wide");
  check("pvthumb photo reduced to 512 on its longer side", wide === "512x256", wide);
  const plan = await imageLoads("pvthumb://localhost/plan");
  check("pvthumb drawing drawn four times its size", plan === "400x200", plan);
  const again = await settle(fetchBytes("pvthumb://localhost/wide"));
  check("pvthumb answer is a PNG", again.value && again.value.r.status === 200 &&
    again.value.r.headers.get("content-type") === "image/png" && again.value.bytes[1] === 0x50,
    again.value ? describe(again.value.r, again.value.bytes) : again.error);
  await expectNotFound("pvthumb of a damaged picture", "pvthumb://localhost/broken");

  await expectServed("pvasset image served, query ignored", `${urls.asset.url}?v=2`,
    { ...urls.asset, cache: "max-age=86400" });
  const assetHead = await settle(fetchBytes(urls.asset.url, { method: "HEAD" }));
  check("pvasset HEAD: length without body", assetHead.value && assetHead.value.r.status === 200 &&
    assetHead.value.r.headers.get("content-length") === String(urls.asset.size) &&
    assetHead.value.r.headers.get("cache-control") === "max-age=86400" && assetHead.value.bytes.length === 0,
    assetHead.value ? describe(assetHead.value.r, assetHead.value.bytes) : assetHead.error);
  check("pvasset image shows", (await imageLoads(urls.asset.url)) === urls.asset.dimensions);
  await expectNotFound("pvasset JSON is not served", "pvasset://localhost/shared/brand/brand.json");
  await expectNotFound("pvasset hidden folder", "pvasset://localhost/shared/.plovan/hidden.svg");
  await expectNotFound("pvasset encoded ..", "pvasset://localhost/shared%2F..%2F..%2Fpacks%2Fshared%2Flogo.svg");
  await expectNotFound("pvasset other root", "pvasset://localhost/Shared/logo.svg");

  await bridge.invoke("protocols_probe_report", { req: { results } });
}

run().catch((e) => {
  check("page checks ran", false, e && e.message ? e.message : JSON.stringify(e));
  bridge.invoke("protocols_probe_report", { req: { results } });
});
