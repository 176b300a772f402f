import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { DEFAULT_UI, pageSession } from "./harness.mjs";

const session = pageSession();

const PAPER_BG = "rgb(239, 238, 233)";
const INK_BG = "rgb(21, 21, 21)";

async function world(page) {
  return page.evaluate(() => ({
    bg: getComputedStyle(document.body).backgroundColor,
    text: getComputedStyle(document.body).color,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));
}

describe("theme", () => {
  it("follows the system: paper when light, ink when dark, switching without reload", async () => {
    const { page, context, problems } = await session.open({ colorScheme: "light" });
    await page.waitForSelector("#root > *");
    assert.deepEqual(await world(page), { bg: PAPER_BG, text: "rgb(13, 13, 13)", scheme: "light" });
    await page.emulateMedia({ colorScheme: "dark" });
    assert.deepEqual(await world(page), { bg: INK_BG, text: PAPER_BG, scheme: "dark" });
    await page.emulateMedia({ colorScheme: "light" });
    assert.equal((await world(page)).bg, PAPER_BG);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps a chosen world against the system", async () => {
    for (const [theme, scheme, bg] of [
      ["paper", "dark", PAPER_BG],
      ["ink", "light", INK_BG],
    ]) {
      const { page, context } = await session.open({ colorScheme: scheme, ui: { ...DEFAULT_UI, theme } });
      await page.waitForSelector("#root > *");
      assert.equal((await world(page)).bg, bg, `${theme} under a ${scheme} system`);
      await context.close();
    }
  });

  it("switches motion durations by choice and by the system", async () => {
    const cases = [
      ["system", "no-preference", "0.14s"],
      ["system", "reduce", "0s"],
      ["full", "reduce", "0.14s"],
      ["reduced", "no-preference", "0s"],
    ];
    for (const [motion, reducedMotion, expected] of cases) {
      const { page, context } = await session.open({ ui: { ...DEFAULT_UI, motion } });
      await page.emulateMedia({ reducedMotion });
      const duration = await page.evaluate(() => {
        const probe = document.createElement("div");
        probe.style.transitionDuration = "var(--d-ui)";
        document.body.append(probe);
        return getComputedStyle(probe).transitionDuration;
      });
      assert.equal(duration, expected, `motion ${motion}, system ${reducedMotion}`);
      await context.close();
    }
  });

  it("fills the window exactly at 150 % zoom", async () => {
    const { page, context } = await session.open({ ui: { ...DEFAULT_UI, zoomPercent: 150 } });
    await page.waitForSelector("#root > *");
    const box = await page.evaluate(() => {
      const r = document.getElementById("root").getBoundingClientRect();
      return {
        right: Math.round(r.right),
        bottom: Math.round(r.bottom),
        w: innerWidth,
        h: innerHeight,
        scrolls: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
        zoom: document.documentElement.style.getPropertyValue("--app-zoom"),
        bp: document.documentElement.dataset.bp,
      };
    });
    assert.deepEqual(box, { right: 1280, bottom: 800, w: 1280, h: 800, scrolls: false, zoom: "1.5", bp: "narrow" });
    await context.close();
  });
});

describe("fonts", () => {
  it("loads the three faces from the embedded files", async () => {
    const { page, context, problems } = await session.open();
    const fontResponses = [];
    page.on("response", (r) => {
      if (r.url().includes("/fonts/")) fontResponses.push([new URL(r.url()).pathname, r.status()]);
    });
    await page.reload();
    const faces = await page.evaluate(async () => {
      await Promise.all([
        document.fonts.load('800 48px "Anybody"'),
        document.fonts.load('400 16px "Atkinson Hyperlegible Next"'),
        document.fonts.load('400 12px "Martian Mono"'),
      ]);
      await document.fonts.ready;
      return [...document.fonts]
        .filter((f) => f.family.replace(/"/g, "") !== "Plovan Quotes")
        .map((f) => [f.family.replace(/"/g, ""), f.status])
        .sort();
    });
    assert.deepEqual(faces, [
      ["Anybody", "loaded"],
      ["Atkinson Hyperlegible Next", "loaded"],
      ["Martian Mono", "loaded"],
    ]);
    // The first load's font requests can still be answered after the listener is set, so a face
    // may show up twice; what counts is which files were served and how.
    const served = [...new Set(fontResponses.map((r) => JSON.stringify(r)))].map((r) => JSON.parse(r));
    assert.deepEqual(served.sort(), [
      ["/fonts/anybody-latin-standard-normal.woff2", 200],
      ["/fonts/atkinson-hyperlegible-next-latin-wght-normal.woff2", 200],
      ["/fonts/martian-mono-latin-wght-normal.woff2", 200],
    ]);
    // The display face's width axis is real: narrower stretch gives narrower text.
    const widths = await page.evaluate(() => {
      const measure = (stretch) => {
        const span = document.createElement("span");
        span.textContent = "PLOVAN STUDIO";
        span.style.cssText = `font-family: Anybody; font-weight: 800; font-size: 48px; font-stretch: ${stretch}; position: absolute`;
        document.body.append(span);
        const w = span.getBoundingClientRect().width;
        span.remove();
        return w;
      };
      return [measure("50%"), measure("150%")];
    });
    assert.ok(widths[0] < widths[1] * 0.7, `width axis: ${widths}`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("ships the licence texts beside the fonts", async () => {
    // Fetched from outside the page: the page's own policy rightly refuses fetches to itself.
    for (const name of ["Anybody-OFL.txt", "AtkinsonHyperlegibleNext-OFL.txt", "MartianMono-OFL.txt"]) {
      const response = await fetch(`${session.server.url}fonts/${name}`);
      assert.equal(response.status, 200, name);
      assert.match(await response.text(), /SIL OPEN FONT LICENSE Version 1\.1/, name);
    }
  });
});
