import { describe, expect, it, vi } from "vitest";
import type { MockupTemplate } from "../../../../src/store";
import { MockupImageCache, type DecodedImage } from "../../../../src/views/mockup/cache";
import { displaceImage, kernelWeights, smoothAlphaEdges } from "../../../../src/views/mockup/pixels";
import { buildRenderPlan, MockupEngineError, type RenderInput } from "../../../../src/views/mockup/plan";
import { MockupRenderer, type Runner, type WorkerLike } from "../../../../src/views/mockup/renderer";

const layers = (tag: string) => ({ mask: `${tag}/mask.png`, shade: `${tag}/shade.png`, light: `${tag}/light.png`, displace: `${tag}/map.png`, texture: null, heather: "common/heather.png", background: "common/studio.png" });

function template(over: Partial<MockupTemplate> = {}): MockupTemplate {
  return {
    id: "tee-front",
    title: "T-Shirt vorne",
    product: "tee",
    view: "front",
    canvas: { width: 1200, height: 1400 },
    printProfileId: "p",
    printArea: { quad: [{ x: 380, y: 330 }, { x: 820, y: 330 }, { x: 820, y: 930 }, { x: 380, y: 930 }] },
    displaceStrengthPx: 6,
    variants: [
      { exposure: "light", layers: layers("hell"), colorIds: ["weiss"] },
      { exposure: "dark", layers: layers("dunkel"), colorIds: ["schwarz"] },
    ],
    ...over,
  };
}

function input(over: Partial<RenderInput> = {}): RenderInput {
  return {
    template: template(),
    colorId: "weiss",
    garment: { id: "weiss", textileHex: "#f2f1ec", heather: false },
    printAreaMm: { width: 300, height: 400 },
    designUrl: "motiv.png",
    placement: { widthMm: 280, offsetTopMm: 60, offsetCenterMm: 0 },
    background: { kind: "transparent" },
    output: { width: 1200, height: 1400 },
    ...over,
  };
}

const fails = (fn: () => unknown): [string, string] => {
  try {
    fn();
  } catch (e) {
    if (e instanceof MockupEngineError) return [e.code, e.message];
    throw e;
  }
  return ["", ""];
};

describe("render plans", () => {
  it.each<[string, Partial<RenderInput>, [string, string | RegExp]]>([
    ["a mirrored quad", { template: template({ printArea: { quad: [{ x: 380, y: 330 }, { x: 380, y: 930 }, { x: 820, y: 930 }, { x: 820, y: 330 }] } }) }, ["invalid-quad", /degenerate or mirrored/]],
    ["a quad with a zero edge", { template: template({ printArea: { quad: [{ x: 1, y: 1 }, { x: 1, y: 1 }, { x: 1, y: 9 }, { x: 1, y: 9 }] } }) }, ["invalid-quad", "Quad edges must have a length greater than zero"]],
    ["a colour no variant lists and no dark variant", { colorId: "navy", garment: { id: "navy", textileHex: "#1d2542", heather: false }, template: template({ variants: [{ exposure: "light", layers: layers("hell"), colorIds: [] }] }) }, ["no-variant", /no dark variant/]],
    ["a garment of another id", { garment: { id: "schwarz", textileHex: "#000", heather: false } }, ["invalid-input", /schwarz.*weiss/]],
    ["an empty output", { output: { width: 0, height: 10 } }, ["invalid-input", "output.width must be a finite number greater than zero"]],
    ["a bad colour", { background: { kind: "color", hex: "rot" } }, ["invalid-input", /"rot"/]],
    ["a zero motif width", { placement: { widthMm: 0, offsetTopMm: 0, offsetCenterMm: 0 } }, ["invalid-input", "placement.widthMm must be a finite number greater than zero"]],
  ])("refuses %s", (_what, over, [code, message]) => {
    const [gotCode, gotMessage] = fails(() => buildRenderPlan(input(over)));
    expect(gotCode).toBe(code);
    if (typeof message === "string") expect(gotMessage).toBe(message);
    else expect(gotMessage).toMatch(message);
  });

  it.each<[string, { width: number; height: number }, number, { width: number; height: number }, boolean]>([
    ["clamps 6000 × 7500", { width: 6000, height: 7500 }, 1, { width: 3000, height: 3750 }, true],
    ["halves 1080 × 1350", { width: 1080, height: 1350 }, 0.5, { width: 540, height: 675 }, false],
    ["clamps a wide output by its width", { width: 6000, height: 1000 }, 1, { width: 3000, height: 500 }, true],
  ])("output size: %s", (_what, output, scale, expected, clamped) => {
    const plan = buildRenderPlan(input({ output }), { scale });
    expect(plan.output).toEqual(expected);
    expect(plan.clamped).toBe(clamped);
  });

  it("picks a dark variant by luminance for an unlisted dark colour", () => {
    const plan = buildRenderPlan(input({ colorId: "navy", garment: { id: "navy", textileHex: "#1d2542", heather: false } }));
    expect([plan.variantIndex, plan.variantReason, plan.exposure]).toEqual([1, "luminance", "dark"]);
  });

  it("makes a transparent ground white when opaque, and lists the steps and assets in order", () => {
    const plan = buildRenderPlan(input({ garment: { id: "weiss", textileHex: "#f2f1ec", heather: true } }), { opaque: true });
    expect(plan.steps[0]).toEqual({ kind: "background", fill: { type: "color", color: "white" } });
    expect(plan.steps.map((s) => s.kind)).toEqual(["background", "fabric", "structure", "motif", "shade", "light", "mask", "composite"]);
    expect(plan.assets).toEqual([
      { url: "common/heather.png", role: "layer" },
      { url: "motiv.png", role: "design" },
      { url: "hell/map.png", role: "layer" },
      { url: "hell/shade.png", role: "layer" },
      { url: "hell/light.png", role: "layer" },
      { url: "hell/mask.png", role: "layer" },
    ]);
  });

  it("scales the displacement with the view and stores no negative zero", () => {
    const plan = buildRenderPlan(input({ placement: { widthMm: 280, offsetTopMm: -0, offsetCenterMm: -0 } }), { scale: 0.5 });
    const motif = plan.steps.find((s) => s.kind === "motif");
    expect(motif?.kind === "motif" && motif.displace?.strengthPx).toBeCloseTo(3);
    expect(Object.is(motif?.kind === "motif" && motif.placement.offsetTopMm, -0)).toBe(false);
    expect(Object.values(plan.view).some((v) => Object.is(v, -0))).toBe(false);
    expect(JSON.parse(JSON.stringify(plan))).toEqual(plan);
  });
});

const rgba = (pixels: number[][], width: number) => ({ data: new Uint8ClampedArray(pixels.flat()), width, height: pixels.length / width });

describe("pixel functions", () => {
  it("has the kernel weights of sigma 0.5", () => {
    const k = kernelWeights(0.5);
    expect(k.centre).toBeCloseTo(0.619347, 6);
    expect(k.edge).toBeCloseTo(0.08382, 6);
    expect(k.corner).toBeCloseTo(0.011344, 6);
  });

  it("copies the motif pixel where the map's alpha is 0, whatever its red and green", () => {
    const image = rgba([[10, 20, 30, 255], [40, 50, 60, 255], [70, 80, 90, 255]], 3);
    const map = rgba([[255, 0, 0, 0], [255, 255, 0, 0], [0, 0, 0, 0]], 3);
    expect([...displaceImage(image, map, 10).data]).toEqual([...image.data]);
  });

  it("moves the sample by the strength for red 255", () => {
    const row = Array.from({ length: 12 }, (_, x) => [x * 20, 0, 0, 255]);
    const map = Array.from({ length: 12 }, (_, x) => (x === 11 ? [255, 128, 0, 255] : [128, 128, 0, 255]));
    const out = displaceImage(rgba(row, 12), rgba(map, 12), 10, 0);
    // Pixel 11 now shows what was at 11 − 10.
    expect(out.data[11 * 4]).toBe(20);
  });

  it("smooths only where alpha varies and reads from the unsmoothed image", () => {
    const px = [
      [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0],
      [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0],
      [9, 9, 9, 255], [9, 9, 9, 255], [9, 9, 9, 255], [9, 9, 9, 255],
      [9, 9, 9, 255], [9, 9, 9, 255], [9, 9, 9, 255], [9, 9, 9, 255],
    ];
    const out = smoothAlphaEdges(rgba(px, 4));
    const alpha = (x: number, y: number) => out.data[(y * 4 + x) * 4 + 3];
    expect(alpha(0, 0)).toBe(0);
    expect(alpha(1, 3)).toBe(255);
    const k = kernelWeights(0.5);
    expect(alpha(1, 1)).toBe(Math.round(255 * (k.corner * 2 + k.edge)));
    expect(alpha(1, 2)).toBe(Math.round(255 * (k.centre + 2 * k.edge + k.edge + 2 * k.corner)));
    expect(out.data[(2 * 4 + 1) * 4]).toBe(9);
  });

  // The same sampling written the plain way, pixel by pixel through one clamped or bounded read:
  // the fast loops must give exactly its bytes, at the borders too.
  function plainSmooth(p: ReturnType<typeof rgba>, sigma: number) {
    const k = kernelWeights(sigma);
    const at = (x: number, y: number) => (Math.min(p.height - 1, Math.max(0, y)) * p.width + Math.min(p.width - 1, Math.max(0, x))) * 4;
    const out = new Uint8ClampedArray(p.data);
    for (let y = 0; y < p.height; y++)
      for (let x = 0; x < p.width; x++) {
        const near: [number, number][] = [];
        for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) near.push([dx, dy]);
        if (near.every(([dx, dy]) => p.data[at(x + dx, y + dy) + 3] === p.data[at(x, y) + 3])) continue;
        const s = [0, 0, 0, 0];
        for (const [dx, dy] of near) {
          const i = at(x + dx, y + dy);
          const wa = (dx === 0 && dy === 0 ? k.centre : dx === 0 || dy === 0 ? k.edge : k.corner) * p.data[i + 3]!;
          s[0]! += wa;
          for (let c = 0; c < 3; c++) s[c + 1]! += wa * p.data[i + c]!;
        }
        const o = at(x, y);
        if (s[0]! <= 0) out.fill(0, o, o + 4);
        else out.set([s[1]! / s[0]!, s[2]! / s[0]!, s[3]! / s[0]!, s[0]!], o);
      }
    return out;
  }

  function plainDisplace(image: ReturnType<typeof rgba>, map: ReturnType<typeof rgba>, strength: number, sigma: number) {
    const { width: w, height: h } = image;
    const shift = (v: number) => Math.min(1, Math.max(-1, (v - 128) / 127)) * strength;
    const out = new Uint8ClampedArray(image.data.length);
    let moved = false;
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        const o = (y * w + x) * 4;
        const dx = map.data[o + 3] ? shift(map.data[o]!) : 0;
        const dy = map.data[o + 3] ? shift(map.data[o + 1]!) : 0;
        if (dx === 0 && dy === 0) {
          out.set(image.data.subarray(o, o + 4), o);
          continue;
        }
        moved = true;
        const x0 = Math.floor(x - dx);
        const y0 = Math.floor(y - dy);
        const fx = x - dx - x0;
        const fy = y - dy - y0;
        const s = [0, 0, 0, 0];
        for (const [nx, ny, wgt] of [[x0, y0, (1 - fx) * (1 - fy)], [x0 + 1, y0, fx * (1 - fy)], [x0, y0 + 1, (1 - fx) * fy], [x0 + 1, y0 + 1, fx * fy]] as const) {
          if (wgt === 0 || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const i = (ny * w + nx) * 4;
          const wa = wgt * image.data[i + 3]!;
          s[0]! += wa;
          for (let c = 0; c < 3; c++) s[c + 1]! += wa * image.data[i + c]!;
        }
        if (s[0]! > 0) out.set([s[1]! / s[0]!, s[2]! / s[0]!, s[3]! / s[0]!, s[0]!], o);
      }
    return moved && sigma > 0 ? plainSmooth({ data: out, width: w, height: h }, sigma) : out;
  }

  // A disc with a soft rim that runs off the right border, on a map that pulls every way, has
  // full range in red and green, and no map in its top left corner.
  const W = 23;
  const H = 17;
  const disc = rgba(
    Array.from({ length: W * H }, (_, i) => {
      const [x, y] = [i % W, Math.floor(i / W)];
      const d = Math.hypot(x - 15, y - 8);
      return [(x * 37) % 256, (y * 53) % 256, ((x ^ y) * 29) % 256, d < 7 ? 255 : d < 9 ? Math.round((9 - d) * 127) : 0];
    }),
    W,
  );
  const pull = rgba(
    Array.from({ length: W * H }, (_, i) => {
      const [x, y] = [i % W, Math.floor(i / W)];
      return [Math.round((x / (W - 1)) * 255), Math.round((1 - y / (H - 1)) * 255), 0, x < 5 && y < 4 ? 0 : 255];
    }),
    W,
  );

  it.each<[string, number, number]>([
    ["a few pixels with smoothing", 6, 0.5],
    ["the opposite way", -4.5, 0.5],
    ["less than a pixel", 0.37, 0.5],
    ["further than the region reaches", 30, 0.5],
    ["without smoothing", 6, 0],
  ])("displaces %s exactly as the plain sampling does", (_what, strength, sigma) => {
    const fast = displaceImage(disc, pull, strength, sigma).data;
    const plain = plainDisplace(disc, pull, strength, sigma);
    expect(fast.findIndex((v, i) => v !== plain[i])).toBe(-1);
    expect(fast.some((v, i) => v !== disc.data[i])).toBe(true);
  });

  it("smooths exactly as the plain sampling does, border pixels included", () => {
    const fast = smoothAlphaEdges(disc).data;
    expect(fast.findIndex((v, i) => v !== plainSmooth(disc, 0.5)[i])).toBe(-1);
  });
});

class FakeImage implements DecodedImage {
  closed = false;
  constructor(public width: number, public height: number) {}
  close() {
    this.closed = true;
  }
}

describe("the image cache", () => {
  const ok = () => Promise.resolve({ ok: true, status: 200, blob: async () => new Blob() });

  it("keeps one entry per role and URL", async () => {
    const cache = new MockupImageCache<FakeImage>({ fetch: ok, decode: async () => new FakeImage(10, 10) });
    await cache.load({ url: "a.png", role: "layer" });
    await cache.load({ url: "a.png", role: "design" });
    await cache.load({ url: "a.png", role: "layer" });
    expect(cache.size).toBe(2);
    expect(cache.cachedBytes).toBe(800);
  });

  it("trims the least recently used decoded images to the limit", async () => {
    const made: FakeImage[] = [];
    const cache = new MockupImageCache<FakeImage>({ fetch: ok, decode: async () => (made.push(new FakeImage(10, 10)), made.at(-1)!), limitBytes: 850 });
    await cache.load({ url: "a", role: "layer" });
    await cache.load({ url: "b", role: "layer" });
    await cache.load({ url: "a", role: "layer" });
    await cache.load({ url: "c", role: "layer" });
    cache.trim();
    expect(cache.size).toBe(2);
    expect(made.map((m) => m.closed)).toEqual([false, true, false]);
  });

  it("closes an image discarded while loading and reports load failures by role", async () => {
    let release: () => void = () => {};
    const image = new FakeImage(4, 4);
    const cache = new MockupImageCache<FakeImage>({ fetch: ok, decode: () => new Promise((r) => (release = () => r(image))) });
    const loading = cache.load({ url: "a", role: "layer" });
    await Promise.resolve();
    await Promise.resolve();
    cache.invalidate("a");
    release();
    await expect(loading).rejects.toMatchObject({ code: "disposed", message: "Image was discarded while loading" });
    expect(image.closed).toBe(true);
    const failing = new MockupImageCache<FakeImage>({ fetch: async () => ({ ok: false, status: 404, blob: async () => new Blob() }) });
    await expect(failing.load({ url: "m.png", role: "design" })).rejects.toMatchObject({ code: "design-load-failed", message: "Could not load design image: HTTP 404 for m.png" });
    await expect(failing.load({ url: "l.png", role: "layer" })).rejects.toMatchObject({ code: "layer-load-failed" });
    expect(failing.size).toBe(0);
    failing.dispose();
    await expect(failing.load({ url: "l.png", role: "layer" })).rejects.toMatchObject({ code: "disposed", message: "Image loader was disposed" });
  });
});

class FakeWorker implements WorkerLike {
  sent: Array<Record<string, unknown>> = [];
  terminated = false;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  postMessage(message: unknown) {
    this.sent.push(message as Record<string, unknown>);
  }
  terminate() {
    this.terminated = true;
  }
  answer(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

function mainRunner() {
  const runs: string[] = [];
  const runner: Runner = {
    renderBitmap: async (plan) => (runs.push(`bitmap ${plan.output.width}`), { close() {} } as unknown as ImageBitmap),
    renderBlob: async (_plan, mime) => (runs.push(`blob ${mime}`), new Blob([], { type: mime })),
    invalidate: () => {},
    dispose: () => {},
  };
  return { runs, runner };
}

describe("the renderer against a worker", () => {
  it("sends cancel for an aborted request and closes the bitmap that arrives late", async () => {
    const worker = new FakeWorker();
    const renderer = new MockupRenderer({ workerFactory: () => worker });
    expect(renderer.mode).toBe("worker");
    const controller = new AbortController();
    const pending = renderer.render(input(), { scale: 0.5, signal: controller.signal });
    expect(worker.sent[0]).toMatchObject({ type: "render", id: 1 });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ code: "aborted", message: "Render request was aborted" });
    expect(worker.sent[1]).toEqual({ type: "cancel", id: 1 });
    const late = { close: vi.fn() };
    worker.answer({ type: "bitmap", id: 1, bitmap: late });
    expect(late.close).toHaveBeenCalledOnce();
  });

  it("matches answers to their requests and refuses a result of the wrong kind", async () => {
    const worker = new FakeWorker();
    const renderer = new MockupRenderer({ workerFactory: () => worker });
    const bitmap = renderer.render(input());
    const blob = renderer.toBlob(input(), "image/jpeg", 0.9);
    expect(worker.sent[1]).toMatchObject({ type: "export", id: 2, mime: "image/jpeg", quality: 0.9 });
    expect((worker.sent[1]!.plan as { steps: Array<{ fill?: unknown }> }).steps[0]!.fill).toEqual({ type: "color", color: "white" });
    const wrong = { close: vi.fn() };
    worker.answer({ type: "bitmap", id: 2, bitmap: wrong });
    await expect(blob).rejects.toMatchObject({ code: "worker-failed", message: "Unexpected bitmap result for an export request" });
    expect(wrong.close).toHaveBeenCalledOnce();
    worker.answer({ type: "error", id: 1, code: "layer-load-failed", message: "x" });
    await expect(bitmap).rejects.toMatchObject({ code: "layer-load-failed" });
    await expect(renderer.toBlob(input(), "image/png", 2)).rejects.toMatchObject({ code: "invalid-input", message: "quality must be a number between 0 and 1" });
  });

  it("runs the pending requests on the main thread after canvas-unavailable", async () => {
    const worker = new FakeWorker();
    const { runs, runner } = mainRunner();
    const renderer = new MockupRenderer({ workerFactory: () => worker, createRunner: () => runner });
    const a = renderer.render(input(), { scale: 0.5 });
    const b = renderer.toBlob(input());
    worker.answer({ type: "error", id: 1, code: "canvas-unavailable", message: "no canvas" });
    await expect(a).resolves.toBeDefined();
    await expect(b).resolves.toBeInstanceOf(Blob);
    expect(runs).toEqual(["bitmap 600", "blob image/png"]);
    expect(worker.terminated).toBe(true);
    expect(renderer.mode).toBe("main");
  });

  it("fails everything pending and later on dispose", async () => {
    const worker = new FakeWorker();
    const renderer = new MockupRenderer({ workerFactory: () => worker });
    const pending = renderer.render(input());
    renderer.dispose();
    await expect(pending).rejects.toMatchObject({ code: "disposed", message: "Renderer was disposed" });
    await expect(renderer.render(input())).rejects.toMatchObject({ code: "disposed" });
    expect(worker.sent.at(-1)).toEqual({ type: "dispose" });
  });
});
