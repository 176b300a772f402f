// The shipped brand kit and templates as the page receives them: read from the resource folder,
// with every file reference turned into a pvasset URL (in tests: http://pvasset.localhost/<path>).
// Before the resource folder holds them, small stand-ins of the same shape serve.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, normalize, posix } from "node:path";
import { webDir } from "./harness.mjs";
import { encodePng } from "./png.mjs";

export const packsDir = join(webDir, "..", "resources", "packs");
const ASSET = "http://pvasset.localhost/";
const assetUrl = (path) => ASSET + path.split("/").map(encodeURIComponent).join("/");

function resolveIn(folder, ref) {
  return posix.normalize(posix.join(folder, ref));
}

function readJson(path) {
  return JSON.parse(readFileSync(path, "utf8"));
}

function shippedBrand() {
  const raw = readJson(join(packsDir, "shared", "brand", "brand.json"));
  return {
    ...raw,
    fonts: raw.fonts.map((f) => ({ ...f, files: f.files.map(({ file, ...rest }) => ({ ...rest, url: assetUrl(file) })) })),
    logos: raw.logos.map(({ file, ...rest }) => ({ ...rest, url: assetUrl(file) })),
  };
}

function fillUrl(fill, folder) {
  return fill.type === "image" ? { ...fill, url: assetUrl(resolveIn(folder, fill.url)) } : fill;
}

function shippedSocial() {
  const dir = join(packsDir, "social");
  return readdirSync(dir)
    .sort()
    .filter((id) => existsSync(join(dir, id, "template.json")))
    .map((id) => {
      const raw = readJson(join(dir, id, "template.json"));
      const folder = `social/${id}`;
      return {
        ...raw,
        background: fillUrl(raw.background, folder),
        layers: raw.layers.map((l) => (l.type === "shape" ? { ...l, fill: fillUrl(l.fill, folder) } : l)),
        previewUrl: existsSync(join(dir, id, "vorschau.png")) ? assetUrl(`${folder}/vorschau.png`) : null,
      };
    });
}

function shippedMockups() {
  const dir = join(packsDir, "mockups");
  return readdirSync(dir)
    .sort()
    .filter((id) => existsSync(join(dir, id, "template.json")))
    .map((id) => {
      const raw = readJson(join(dir, id, "template.json"));
      const folder = `mockups/${id}`;
      return {
        ...raw,
        variants: raw.variants.map((v) => ({
          ...v,
          layers: Object.fromEntries(Object.entries(v.layers).map(([k, ref]) => [k, ref === null ? null : assetUrl(resolveIn(folder, ref))])),
        })),
      };
    });
}

function serveFrom(root) {
  return (path) => {
    const file = normalize(join(root, path));
    return file.startsWith(root) && existsSync(file) ? readFileSync(file) : null;
  };
}

// ---- stand-ins ----

const FONT_FILE = join(webDir, "node_modules", "@fontsource-variable", "anybody", "files", "anybody-latin-standard-normal.woff2");

function standInBrand() {
  return {
    collections: [{ id: "kern", name: "Kern", hex: "#0b0b0a" }, { id: "messing", name: "Messing", hex: "#c9a03f" }],
    garmentColors: [
      { id: "weiss", name: "Weiß", hex: "#f4f3ef", textileHex: "#f2f1ec", providerColorName: "White", heather: false, underbase: false, textOnGarment: "#0b0b0a" },
      { id: "schwarz", name: "Schwarz", hex: "#0b0b0a", textileHex: "#161615", providerColorName: "Black", heather: false, underbase: true, textOnGarment: "#f4f1ea" },
    ],
    palettes: [{ id: "marke", name: "Marke", colors: [{ name: "Papier", hex: "#f4f1ea" }, { name: "Tinte", hex: "#0b0b0a" }] }],
    fonts: [{ family: "Plovan Display", usage: "display", license: "OFL-1.1", files: [{ url: assetUrl("shared/fonts/display.woff2"), weight: 700, style: "normal" }] }],
    logos: [],
  };
}

const text = (id, slot, rect, over = {}) => ({
  type: "text", id, slot, rect, fontFamily: "Plovan Display", fontWeight: 700, sizePx: 96, minSizePx: 48, lineHeight: 1.05, letterSpacingEm: 0,
  color: "#0b0b0a", align: "left", valign: "top", transform: "none", maxLines: 3, defaultText: "Neuer Drop", ...over,
});

function standInSocial() {
  return [
    {
      id: "post-bild", title: "Post mit Bild", format: "post", size: { width: 1080, height: 1350 }, background: { type: "solid", color: "#f4f1ea" },
      layers: [
        { type: "image", id: "foto", slot: "bild", rect: { x: 0, y: 0, width: 1080, height: 810 }, fit: "cover", radiusPx: 0, required: true },
        text("titel", "titel", { x: 72, y: 880, width: 936, height: 300 }),
        { type: "grain", id: "korn", opacity: 0.04, seed: 7 },
      ],
      safeZones: [{ x: 0, y: 0, width: 1080, height: 120 }], gridCrop: { x: 0, y: 135, width: 1080, height: 1080 }, previewUrl: null,
    },
    {
      id: "story-drop", title: "Story zum Drop", format: "story", size: { width: 1080, height: 1920 }, background: { type: "linearGradient", angleDeg: 180, stops: [{ at: 0, color: "#1f2bd0" }, { at: 1, color: "#0b0b0a" }] },
      layers: [text("titel", "titel", { x: 72, y: 700, width: 936, height: 400 }, { color: "#f4f1ea", transform: "uppercase" }), { type: "scanlines", id: "linien", opacity: 0.08, spacingPx: 6 }],
      safeZones: [{ x: 0, y: 0, width: 1080, height: 250 }, { x: 0, y: 1580, width: 1080, height: 340 }], gridCrop: null, previewUrl: null,
    },
  ];
}

function standInAssets() {
  return (path) => (path === "shared/fonts/display.woff2" && existsSync(FONT_FILE) ? readFileSync(FONT_FILE) : path.endsWith(".png") ? encodePng(8, 8, () => [128, 128, 128, 255]) : null);
}

export function haveShipped() {
  return existsSync(join(packsDir, "shared", "brand", "brand.json")) && existsSync(join(packsDir, "social"));
}

export function socialFixtures() {
  if (haveShipped()) return { templates: shippedSocial(), brand: shippedBrand(), assets: serveFrom(packsDir), shipped: true };
  return { templates: standInSocial(), brand: standInBrand(), assets: standInAssets(), shipped: false };
}

// The print profiles of the built-in catalog, as print_profiles_list gives them.
export function shippedProfiles() {
  return readJson(join(webDir, "..", "catalog", "catalog.json")).printProfiles;
}

export function mockupFixtures() {
  return { templates: shippedMockups(), brand: shippedBrand(), profiles: shippedProfiles(), assets: serveFrom(packsDir) };
}

// The route that serves the brand kit's files (templates, fonts, logos) to the page.
export function assetRoute(assets) {
  return (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    const body = assets(path);
    if (!body) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ status: 200, body, contentType: path.endsWith(".woff2") ? "font/woff2" : path.endsWith(".svg") ? "image/svg+xml" : "image/png" });
  };
}
