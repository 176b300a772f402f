// The page's side of the mockup renderer: plans go to a module worker that paints them, answers
// are matched to their requests by id, and when no worker can be used or it breaks, the pending
// requests run on a painter on the main thread instead.
import { MockupPainter } from "./painter";
import { ABORTED_MESSAGE, buildRenderPlan, ENGINE_CODES, MockupEngineError, toEngineError, type EngineCode, type RenderInput, type RenderPlan } from "./plan";

export interface WorkerLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onmessageerror: ((event: MessageEvent) => void) | null;
}

export interface Runner {
  renderBitmap(plan: RenderPlan, signal?: AbortSignal): Promise<ImageBitmap>;
  renderBlob(plan: RenderPlan, mime: string, quality: number | null | undefined, signal?: AbortSignal): Promise<Blob>;
  invalidate(url?: string | null): void;
  dispose(): void;
}

export interface RendererOptions {
  workerFactory?: (() => WorkerLike | null) | null;
  createRunner?: () => Runner;
}

type Closable = { close(): void };

interface Pending {
  type: "render" | "export";
  plan: RenderPlan;
  mime?: string;
  quality?: number | null;
  controller: AbortController;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

function canUseWorker(): boolean {
  try {
    if (typeof Worker === "undefined" || typeof createImageBitmap === "undefined" || typeof OffscreenCanvas === "undefined") return false;
    return new OffscreenCanvas(1, 1).getContext("2d") !== null;
  } catch {
    return false;
  }
}

export function defaultWorker(): WorkerLike | null {
  if (!canUseWorker()) return null;
  return new Worker(new URL("./worker.ts", import.meta.url), { type: "module", name: "worker" }) as unknown as WorkerLike;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

export class MockupRenderer {
  #worker: WorkerLike | null = null;
  #runner: Runner | null = null;
  readonly #createRunner: () => Runner;
  readonly #pending = new Map<number, Pending>();
  #nextId = 0;
  #disposed = false;

  constructor(options: RendererOptions = {}) {
    this.#createRunner = options.createRunner ?? (() => new MockupPainter());
    try {
      const factory = options.workerFactory === undefined ? defaultWorker : options.workerFactory;
      this.#worker = factory ? factory() : null;
    } catch {
      this.#worker = null;
    }
    if (this.#worker) {
      this.#worker.onmessage = (event) => this.#onMessage(event.data);
      this.#worker.onerror = (event) => {
        event.preventDefault?.();
        this.#failOver();
      };
      this.#worker.onmessageerror = () => this.#failOver();
    }
  }

  get mode(): "worker" | "main" {
    return this.#worker ? "worker" : "main";
  }

  render(input: RenderInput, { scale, signal }: { scale?: number; signal?: AbortSignal } = {}): Promise<ImageBitmap> {
    return this.#request<ImageBitmap>(() => ({ type: "render", plan: buildRenderPlan(input, { scale: scale ?? 1, opaque: false }) }), signal);
  }

  toBlob(input: RenderInput, mime: "image/png" | "image/jpeg" = "image/png", quality?: number, { signal }: { signal?: AbortSignal } = {}): Promise<Blob> {
    return this.#request<Blob>(() => {
      if (quality !== undefined && (typeof quality !== "number" || !(quality >= 0 && quality <= 1)))
        throw new MockupEngineError("invalid-input", "quality must be a number between 0 and 1");
      return { type: "export", plan: buildRenderPlan(input, { scale: 1, opaque: mime === "image/jpeg" }), mime, quality: quality ?? null };
    }, signal);
  }

  invalidate(url?: string): void {
    try {
      this.#worker?.postMessage({ type: "invalidate", url: url ?? null });
    } catch {
      // The worker is going away; its cache goes with it.
    }
    this.#runner?.invalidate(url ?? null);
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    const worker = this.#worker;
    this.#worker = null;
    if (worker) {
      try {
        worker.postMessage({ type: "dispose" });
      } catch {
        // Terminated below either way.
      }
      worker.terminate();
    }
    this.#runner?.dispose();
    for (const [id, p] of [...this.#pending]) {
      this.#pending.delete(id);
      p.controller.abort();
      p.reject(new MockupEngineError("disposed", "Renderer was disposed"));
    }
  }

  #request<T>(build: () => Pick<Pending, "type" | "plan" | "mime" | "quality">, signal: AbortSignal | undefined): Promise<T> {
    if (this.#disposed) return Promise.reject(new MockupEngineError("disposed", "Renderer was disposed"));
    if (signal?.aborted) return Promise.reject(new MockupEngineError("aborted", ABORTED_MESSAGE));
    let request: Pick<Pending, "type" | "plan" | "mime" | "quality">;
    try {
      request = build();
    } catch (e) {
      return Promise.reject(toEngineError(e, "invalid-input"));
    }
    const id = ++this.#nextId;
    const controller = new AbortController();
    let onAbort = () => {};
    const promise = new Promise<T>((resolve, reject) => {
      this.#pending.set(id, { ...request, controller, resolve: resolve as (v: unknown) => void, reject });
      onAbort = () => {
        if (!this.#pending.has(id)) return;
        this.#pending.delete(id);
        controller.abort();
        try {
          this.#worker?.postMessage({ type: "cancel", id });
        } catch {
          // Nothing left to cancel there.
        }
        reject(new MockupEngineError("aborted", ABORTED_MESSAGE));
      };
    });
    signal?.addEventListener("abort", onAbort, { once: true });
    this.#dispatch(id);
    return promise.finally(() => signal?.removeEventListener("abort", onAbort));
  }

  #dispatch(id: number): void {
    const p = this.#pending.get(id);
    if (!p) return;
    if (!this.#worker) return this.#runMain(id);
    try {
      this.#worker.postMessage(p.type === "render" ? { type: "render", id, plan: p.plan } : { type: "export", id, plan: p.plan, mime: p.mime, quality: p.quality ?? null });
    } catch {
      this.#failOver();
    }
  }

  #runMain(id: number): void {
    const p = this.#pending.get(id);
    if (!p) return;
    this.#runner ??= this.#createRunner();
    const work: Promise<unknown> = p.type === "render" ? this.#runner.renderBitmap(p.plan, p.controller.signal) : this.#runner.renderBlob(p.plan, p.mime ?? "image/png", p.quality, p.controller.signal);
    work.then(
      (value) => {
        if (this.#pending.get(id) !== p) {
          if (isObject(value) && typeof value.close === "function") (value as Closable).close();
          return;
        }
        this.#pending.delete(id);
        p.resolve(value);
      },
      (e: unknown) => {
        if (this.#pending.get(id) !== p) return;
        this.#pending.delete(id);
        p.reject(toEngineError(e, "worker-failed"));
      },
    );
  }

  #failOver(): void {
    const worker = this.#worker;
    if (!worker) return;
    this.#worker = null;
    try {
      worker.terminate();
    } catch {
      // Already gone.
    }
    for (const id of [...this.#pending.keys()]) this.#runMain(id);
  }

  #onMessage(data: unknown): void {
    if (!isObject(data) || typeof data.id !== "number") return;
    const p = this.#pending.get(data.id);
    switch (data.type) {
      case "bitmap": {
        const bitmap = data.bitmap as Closable | undefined;
        if (!isObject(bitmap) || typeof bitmap.close !== "function") return;
        if (!p) return bitmap.close();
        this.#pending.delete(data.id);
        if (p.type === "export") {
          bitmap.close();
          p.reject(new MockupEngineError("worker-failed", "Unexpected bitmap result for an export request"));
        } else p.resolve(bitmap);
        return;
      }
      case "blob": {
        if (!(data.blob instanceof Blob) || !p) return;
        this.#pending.delete(data.id);
        if (p.type === "render") p.reject(new MockupEngineError("worker-failed", "Unexpected blob result for a bitmap request"));
        else p.resolve(data.blob);
        return;
      }
      case "error": {
        const code = data.code as EngineCode;
        if (!ENGINE_CODES.includes(code) || typeof data.message !== "string") return;
        if (code === "canvas-unavailable" && this.#worker) return this.#failOver();
        if (!p) return;
        this.#pending.delete(data.id);
        p.reject(new MockupEngineError(code, data.message));
        return;
      }
    }
  }
}
