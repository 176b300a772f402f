// Paints render plans one after another on 2D surfaces; the same code runs in the worker and on
// the page's main thread.
import { MockupImageCache, type LoadedImage } from "./cache";
import { displaceImage } from "./pixels";
import {
  ABORTED_MESSAGE,
  applyTo,
  CANVAS_LIMIT,
  designMatrix,
  MockupEngineError,
  multiply,
  translate,
  type AssetRole,
  type Matrix,
  type PlanStep,
  type RenderPlan,
} from "./plan";

type Ctx = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;
type Source = CanvasImageSource & { width: number; height: number };

export interface Surface {
  width: number;
  height: number;
  ctx: Ctx;
  canvas: OffscreenCanvas | HTMLCanvasElement;
  readPixels(x: number, y: number, w: number, h: number): Uint8ClampedArray;
  writePixels(pixels: Uint8ClampedArray, x: number, y: number): void;
  toBitmap(): Promise<ImageBitmap>;
  toBlob(mime: string, quality?: number | null): Promise<Blob>;
  dispose(): void;
}

export type SurfaceFactory = (width: number, height: number) => Surface;

function wrap(canvas: OffscreenCanvas | HTMLCanvasElement, ctx: Ctx): Surface {
  const surface: Surface = {
    get width() {
      return canvas.width;
    },
    get height() {
      return canvas.height;
    },
    ctx,
    canvas,
    readPixels: (x, y, w, h) => ctx.getImageData(x, y, w, h).data,
    writePixels: (pixels, x, y) => {
      const w = canvas.width;
      // ImageData takes the array as it is when it owns a plain buffer; only a shared one is copied.
      const own = pixels.buffer instanceof ArrayBuffer ? (pixels as Uint8ClampedArray<ArrayBuffer>) : new Uint8ClampedArray(pixels);
      ctx.putImageData(new ImageData(own, w, pixels.length / 4 / w), x, y);
    },
    toBitmap: () => ("transferToImageBitmap" in canvas ? Promise.resolve(canvas.transferToImageBitmap()) : createImageBitmap(canvas)),
    toBlob: async (mime, quality) => {
      const q = quality ?? undefined;
      const blob =
        "convertToBlob" in canvas
          ? await canvas.convertToBlob({ type: mime, quality: q }).catch(() => null)
          : await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, mime, q));
      if (!blob || blob.type !== mime) throw new MockupEngineError("encode-failed", `Canvas could not encode ${mime}`);
      return blob;
    },
    dispose: () => {
      canvas.width = 0;
      canvas.height = 0;
    },
  };
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  return surface;
}

export const createSurface: SurfaceFactory = (width, height) => {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0)
    throw new MockupEngineError("invalid-input", `Invalid surface size ${width}×${height}`);
  try {
    if (typeof OffscreenCanvas !== "undefined") {
      const canvas = new OffscreenCanvas(width, height);
      const ctx = canvas.getContext("2d");
      if (ctx) return wrap(canvas, ctx);
    }
  } catch {
    // Falls through to a document canvas.
  }
  try {
    if (typeof document !== "undefined") {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext("2d");
      if (ctx) return wrap(canvas, ctx);
    }
  } catch {
    // Reported below.
  }
  throw new MockupEngineError("canvas-unavailable", "No 2D canvas available (OffscreenCanvas and <canvas> both failed)");
};

const aborted = () => new MockupEngineError("aborted", ABORTED_MESSAGE);

function check(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw aborted();
}

// A message to ourselves lets waiting messages (a cancel) in like a timer does, without the
// browser's minimum delay for nested timers, which a paint of eight steps reaches.
function yieldOnce(): Promise<void> {
  if (typeof MessageChannel === "undefined") return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

function untilAborted(signal: AbortSignal | undefined): Promise<never> {
  return new Promise((_, reject) => {
    if (!signal) return;
    if (signal.aborted) reject(aborted());
    else signal.addEventListener("abort", () => reject(aborted()), { once: true });
  });
}

const setMatrix = (ctx: Ctx, m: Matrix) => ctx.setTransform(m.a, m.b, m.c, m.d, m.e, m.f);

// Layers resampled to an output size, and the two surfaces a paint works on, kept for the sizes
// painted last: every colour of an export and every preview after the first draws the layers 1:1
// instead of resampling them again, on surfaces that need no new allocation.
const SCALED_SIZES_KEPT = 2;

// How a layer is kept: as drawn, or with its alpha inverted (for the mask, see the mask step).
type LayerForm = "as-drawn" | "inverted";

export class MockupPainter {
  readonly #surfaces: SurfaceFactory;
  readonly #cache: MockupImageCache<ImageBitmap>;
  readonly #scaled = new Map<string, { url: string; size: string; surface: Surface }>();
  // The motif's regions displaced last, as many as sizes of layers are kept: the colours of an
  // export, and a preview whose colour changes, paint the same motif over the same map, and only
  // the first of them displaces it (a preview painted between two colours keeps its own).
  readonly #moved = new Map<string, { urls: string[]; surface: Surface }>();
  #queue: Promise<unknown> = Promise.resolve();
  #running = 0;
  #held: Array<string | null> = [];
  #disposed = false;

  constructor(surfaces: SurfaceFactory = createSurface, cache: MockupImageCache<ImageBitmap> = new MockupImageCache()) {
    this.#surfaces = surfaces;
    this.#cache = cache;
  }

  renderBitmap(plan: RenderPlan, signal?: AbortSignal): Promise<ImageBitmap> {
    return this.#enqueue(async () => {
      const result = await this.#paint(plan, signal);
      return result.toBitmap();
    });
  }

  renderBlob(plan: RenderPlan, mime: string, quality: number | null | undefined, signal?: AbortSignal): Promise<Blob> {
    return this.#enqueue(async () => {
      const result = await this.#paint(plan, signal);
      return result.toBlob(mime, quality);
    });
  }

  invalidate(url?: string | null): void {
    if (this.#running > 0) this.#held.push(url ?? null);
    else this.#forget(url);
  }

  dispose(): void {
    this.#disposed = true;
    this.#cache.dispose();
    this.#dropScaled(() => true);
    this.#dropMoved(() => true);
  }

  #forget(url: string | null | undefined): void {
    this.#cache.invalidate(url);
    this.#dropScaled((e) => url == null || e.url === url);
    this.#dropMoved((_, e) => url == null || e.urls.includes(url));
  }

  #dropMoved(which: (key: string, e: { urls: string[] }) => boolean): void {
    for (const [key, e] of [...this.#moved]) {
      if (!which(key, e)) continue;
      e.surface.dispose();
      this.#moved.delete(key);
    }
  }

  #dropScaled(which: (e: { url: string; size: string }) => boolean): void {
    for (const [key, e] of [...this.#scaled]) {
      if (!which(e)) continue;
      e.surface.dispose();
      this.#scaled.delete(key);
    }
  }

  #scaledLayer(role: AssetRole, url: string, source: Source, plan: RenderPlan, form: LayerForm = "as-drawn"): Surface {
    return this.#kept(`${role}|${form}`, url, plan, (surface) => {
      setMatrix(surface.ctx, plan.view);
      surface.ctx.drawImage(source, 0, 0, plan.template.size.width, plan.template.size.height);
      surface.ctx.setTransform(1, 0, 0, 1, 0, 0);
      if (form === "inverted") {
        // 255 − alpha, exactly: an opaque fill kept only where the layer was not.
        surface.ctx.globalCompositeOperation = "source-out";
        surface.ctx.fillStyle = "black";
        surface.ctx.fillRect(0, 0, plan.output.width, plan.output.height);
        surface.ctx.globalCompositeOperation = "source-over";
      }
    });
  }

  // A surface of the plan's output size under `name` (and the image it was made from, if any),
  // made by `make` on a miss; the least recently used sizes beyond the kept number are dropped.
  #kept(name: string, url: string, plan: RenderPlan, make: (surface: Surface) => void): Surface {
    const v = plan.view;
    const size = `${plan.output.width}x${plan.output.height}|${v.a},${v.b},${v.c},${v.d},${v.e},${v.f}|${plan.template.size.width}x${plan.template.size.height}`;
    const key = `${name}|${url}|${size}`;
    const hit = this.#scaled.get(key);
    if (hit) {
      this.#scaled.delete(key);
      this.#scaled.set(key, hit);
      return hit.surface;
    }
    const surface = this.#surfaces(plan.output.width, plan.output.height);
    make(surface);
    this.#scaled.set(key, { url, size, surface });
    const sizes = [...new Set([...this.#scaled.values()].map((e) => e.size))];
    const stale = new Set(sizes.slice(0, Math.max(0, sizes.length - SCALED_SIZES_KEPT)));
    if (stale.size > 0) this.#dropScaled((e) => stale.has(e.size));
    return surface;
  }

  #enqueue<T>(job: () => Promise<T>): Promise<T> {
    this.#running++;
    const run = this.#queue.then(() => {
      if (this.#disposed) throw new MockupEngineError("disposed", "Renderer was disposed");
      return job();
    });
    const settle = () => {
      this.#running--;
      if (this.#running > 0) return;
      for (const url of this.#held.splice(0)) this.#forget(url);
      if (!this.#disposed) this.#cache.trim();
    };
    this.#queue = run.then(settle, settle);
    return run;
  }

  async #paint(plan: RenderPlan, signal: AbortSignal | undefined): Promise<Surface> {
    check(signal);
    const { width, height } = plan.output;
    if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 || width > CANVAS_LIMIT.width || height > CANVAS_LIMIT.height)
      throw new MockupEngineError("invalid-input", `Output ${width}×${height} exceeds the canvas limit ${CANVAS_LIMIT.width}×${CANVAS_LIMIT.height}`);
    const loaded = new Map<string, LoadedImage<ImageBitmap>>();
    await Promise.race([
      Promise.all(plan.assets.map((a) => this.#cache.load(a).then((img) => loaded.set(`${a.role}|${a.url}`, img)))),
      untilAborted(signal),
    ]);
    check(signal);
    // Both are kept for the next paint of this size; the background and fabric steps clear them
    // (the queue lets one paint at a time use them). Over a transparent ground the garment is
    // painted on the result itself: drawn over nothing, it would come out as it is.
    const result = this.#kept("result", "", plan, () => {});
    const ground = plan.steps[0];
    const work = ground?.kind === "background" && ground.fill.type === "transparent" ? result : this.#kept("work", "", plan, () => {});
    for (const [i, step] of plan.steps.entries()) {
      if (i > 0) {
        await yieldOnce();
        check(signal);
      }
      this.#step(step, plan, result, work, loaded);
    }
    return result;
  }

  #image(loaded: Map<string, LoadedImage<ImageBitmap>>, role: AssetRole, url: string): LoadedImage<ImageBitmap> {
    const img = loaded.get(`${role}|${url}`);
    if (!img) throw new MockupEngineError("layer-load-failed", `Image was not loaded: ${url}`);
    return img;
  }

  // The layer stretched to the template canvas under the plan's view, drawn from its resampled copy.
  #layer(ctx: Ctx, plan: RenderPlan, role: AssetRole, url: string, source: Source, blend: GlobalCompositeOperation, form: LayerForm = "as-drawn"): void {
    const scaled = this.#scaledLayer(role, url, source, plan, form);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = blend;
    ctx.drawImage(scaled.canvas, 0, 0);
    ctx.globalCompositeOperation = "source-over";
  }

  #step(step: PlanStep, plan: RenderPlan, result: Surface, work: Surface, loaded: Map<string, LoadedImage<ImageBitmap>>): void {
    const { width, height } = plan.output;
    switch (step.kind) {
      case "background": {
        const ctx = result.ctx;
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.globalCompositeOperation = "source-over";
        ctx.clearRect(0, 0, width, height);
        if (step.fill.type === "color") {
          ctx.fillStyle = step.fill.color;
          ctx.fillRect(0, 0, width, height);
        } else if (step.fill.type === "image") this.#layer(ctx, plan, "background", step.fill.url, this.#image(loaded, "background", step.fill.url).source, "source-over");
        return;
      }
      case "fabric":
        work.ctx.setTransform(1, 0, 0, 1, 0, 0);
        work.ctx.globalCompositeOperation = "source-over";
        work.ctx.clearRect(0, 0, width, height);
        work.ctx.fillStyle = step.color;
        work.ctx.fillRect(0, 0, width, height);
        return;
      case "structure":
      case "shade":
      case "light":
        this.#layer(work.ctx, plan, "layer", step.url, this.#image(loaded, "layer", step.url).source, step.blend);
        return;
      case "mask":
        // Keeps the work where the mask is, as destination-in with the mask would; but that mode
        // clears what lies outside the drawn image, which the canvas does through a whole extra
        // layer (six times the cost here). Destination-out with the inverted mask multiplies
        // each pixel by the same 255 − (255 − alpha), and the mask covers the whole surface.
        this.#layer(work.ctx, plan, "layer", step.url, this.#image(loaded, "layer", step.url).source, "destination-out", "inverted");
        return;
      case "motif":
        this.#motif(step, plan, work, loaded);
        return;
      case "composite":
        if (work === result) return;
        result.ctx.setTransform(1, 0, 0, 1, 0, 0);
        result.ctx.globalCompositeOperation = "source-over";
        result.ctx.drawImage(work.canvas, 0, 0);
        return;
    }
  }

  #motif(step: Extract<PlanStep, { kind: "motif" }>, plan: RenderPlan, work: Surface, loaded: Map<string, LoadedImage<ImageBitmap>>): void {
    const design = loaded.get(`design|${step.url}`);
    if (!design) throw new MockupEngineError("design-load-failed", `Image was not loaded: ${step.url}`);
    const M = designMatrix(step, design);
    const map = step.displace ? loaded.get(`layer|${step.displace.url}`) : undefined;
    const ctx = work.ctx;
    ctx.globalCompositeOperation = "source-over";
    if (!step.displace || !map) {
      setMatrix(ctx, M);
      ctx.drawImage(design.source, 0, 0);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      return;
    }
    const corners = [applyTo(M, 0, 0), applyTo(M, design.width, 0), applyTo(M, design.width, design.height), applyTo(M, 0, design.height)];
    const pad = Math.ceil(step.displace.strengthPx) + 2;
    const left = Math.max(0, Math.floor(Math.min(...corners.map((p) => p.x)) - pad));
    const top = Math.max(0, Math.floor(Math.min(...corners.map((p) => p.y)) - pad));
    const right = Math.min(plan.output.width, Math.ceil(Math.max(...corners.map((p) => p.x)) + pad));
    const bottom = Math.min(plan.output.height, Math.ceil(Math.max(...corners.map((p) => p.y)) + pad));
    if (right <= left || bottom <= top) return;
    const w = right - left;
    const h = bottom - top;
    const v = plan.view;
    const key = JSON.stringify([step.url, M, step.displace, left, top, w, h, [v.a, v.b, v.c, v.d, v.e, v.f], plan.template.size]);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const hit = this.#moved.get(key);
    if (hit) {
      this.#moved.delete(key);
      this.#moved.set(key, hit);
      ctx.drawImage(hit.surface.canvas, left, top);
      return;
    }
    const motif = this.#surfaces(w, h);
    const field = this.#surfaces(w, h);
    try {
      const shift = translate(-left, -top);
      setMatrix(motif.ctx, multiply(shift, M));
      motif.ctx.drawImage(design.source, 0, 0);
      field.ctx.fillStyle = "rgb(128, 128, 128)";
      field.ctx.fillRect(0, 0, w, h);
      setMatrix(field.ctx, multiply(shift, plan.view));
      field.ctx.drawImage(map.source, 0, 0, plan.template.size.width, plan.template.size.height);
      const moved = displaceImage({ data: motif.readPixels(0, 0, w, h), width: w, height: h }, { data: field.readPixels(0, 0, w, h), width: w, height: h }, step.displace.strengthPx);
      motif.ctx.setTransform(1, 0, 0, 1, 0, 0);
      motif.writePixels(moved.data, 0, 0);
      ctx.drawImage(motif.canvas, left, top);
      this.#moved.set(key, { urls: [step.url, step.displace.url], surface: motif });
      const stale = new Set([...this.#moved.keys()].slice(0, Math.max(0, this.#moved.size - SCALED_SIZES_KEPT)));
      this.#dropMoved((k) => stale.has(k));
    } catch (e) {
      motif.dispose();
      throw e;
    } finally {
      field.dispose();
    }
  }
}
