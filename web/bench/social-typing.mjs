// Times typing into a text field of the social view on the shipped 1080 × 1350 post: from each
// key press to the frame that shows it in the field, and to the preview's next drawing of the text.
// Needs `npm run build` first. Prints median and p95 in milliseconds.
//   node bench/social-typing.mjs [runs] [template id]
import { launchBrowser, openPage, startServer, VIEW_FIXTURES } from "../tests/e2e/harness.mjs";
import { assetRoute, socialFixtures } from "../tests/e2e/shipped.mjs";

const runs = Number(process.argv[2] ?? 5);
const TYPED = "Sommer am Meer, neue Motive";
const DELAY_MS = 52; // 27 characters in 1.4 s
const { templates, brand, assets } = socialFixtures();
const post = templates.find((x) => x.id === (process.argv[3] ?? "post-zitat")) ?? templates.find((x) => x.format === "post" && x.size.width === 1080 && x.size.height === 1350);
const slot = post.layers.find((l) => l.type === "text").slot;
const project = { id: "p1", name: "Bench", collection: null, dir: "~/Projekte/Bench", inLibrary: true, fileCount: 0, lastFile: null, createdAt: "x", updatedAt: "x", missing: false };

const fixtures = {
  ...VIEW_FIXTURES,
  programs_list: { value: { programs: [] } },
  projects_list: { value: [project] },
  social_templates_list: { value: templates },
  brand_get: { value: brand },
  project_read_document: { value: null },
  project_write_document: { value: { relPath: "Social/x.social.json", modifiedAt: "x", programId: null, module: "social" } },
  library_query: { value: { items: [], total: 0 } },
};

const routes = {
  "http://pvasset.localhost/**": assetRoute(assets),
};

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];

// In the page: each key press is stamped; the field counts as shown at the first frame after its
// input event, the preview at the first drawing of a text line that holds the word being typed.
const PROBE = `(() => {
  const log = (window.__typing = { keys: [] });
  const field = document.querySelector('[data-testid="social-text-${slot}"]');
  field.addEventListener("keydown", (e) => log.keys.push({ key: e.key, at: performance.now(), field: null, preview: null }), true);
  field.addEventListener("input", () => {
    const k = log.keys[log.keys.length - 1];
    if (k) requestAnimationFrame(() => (k.field ??= performance.now()));
  });
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    const now = performance.now();
    for (const k of log.keys) if (k.preview === null && k.typedWord !== undefined && String(text).includes(k.typedWord)) k.preview = now;
    return fillText.call(this, text, ...rest);
  };
  field.addEventListener("input", () => {
    const k = log.keys[log.keys.length - 1];
    if (k) { const v = field.value; k.typedWord = v.slice(v.lastIndexOf(" ") + 1) || v.trim().split(" ").pop(); }
  });
})()`;

const server = await startServer();
const browser = await launchBrowser();
const field = [];
const preview = [];
try {
  for (let run = 0; run <= runs; run++) {
    const { page, context } = await openPage(browser, server.url, { fixtures, hash: "#/social", routes });
    await page.getByTestId(`social-template-${post.id}`).first().click();
    await page.locator(`[data-testid="social-pane-${post.id}"] canvas`).waitFor();
    const input = page.getByTestId(`social-text-${slot}`);
    await input.fill("");
    await page.waitForTimeout(300);
    await page.evaluate(PROBE);
    await input.pressSequentially(TYPED, { delay: DELAY_MS });
    await page.waitForTimeout(1000);
    const keys = await page.evaluate(() => window.__typing.keys);
    // The first round warms fonts and caches and is not counted.
    if (run > 0)
      for (const k of keys) {
        if (k.field !== null) field.push(k.field - k.at);
        if (k.preview !== null && k.key !== " ") preview.push(k.preview - k.at);
      }
    await context.close();
  }
  console.log(`${runs} runs of ${TYPED.length} keys at ${DELAY_MS} ms; template ${post.id} ${post.size.width} × ${post.size.height}`);
  console.log(`key to field:   median ${quantile(field, 0.5).toFixed(1)} ms, p95 ${quantile(field, 0.95).toFixed(1)} ms (${field.length} keys)`);
  console.log(`key to preview: median ${quantile(preview, 0.5).toFixed(1)} ms, p95 ${quantile(preview, 0.95).toFixed(1)} ms (${preview.length} keys)`);
} finally {
  await browser.close();
  await server.close();
}
