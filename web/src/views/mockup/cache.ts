// Decoded images of the mockup templates and motifs, shared between renders. Keyed by role and
// URL: a displacement map must keep its raw values, the same file as a motif is colour-managed.
import { MockupEngineError, type AssetRole } from "./plan";

export const CACHE_LIMIT_BYTES = 536_870_912;

export interface DecodedImage {
  width: number;
  height: number;
  close(): void;
}

export interface LoadedImage<I extends DecodedImage = DecodedImage> {
  source: I;
  width: number;
  height: number;
}

export interface CacheOptions<I extends DecodedImage> {
  fetch?: (url: string) => Promise<{ ok: boolean; status: number; blob(): Promise<Blob> }>;
  decode?: (blob: Blob, role: AssetRole) => Promise<I>;
  limitBytes?: number;
}

interface Entry<I extends DecodedImage> {
  id: number;
  promise: Promise<LoadedImage<I>>;
  image: I | null;
  bytes: number;
}

export async function decodeImage(blob: Blob, role: AssetRole): Promise<ImageBitmap> {
  if (role === "layer") {
    try {
      return await createImageBitmap(blob, { colorSpaceConversion: "none" });
    } catch (e) {
      // An engine without the option refuses it as a type error; the plain decode still serves.
      if (!(e instanceof TypeError)) throw e;
    }
  }
  return createImageBitmap(blob);
}

export class MockupImageCache<I extends DecodedImage = ImageBitmap> {
  readonly #entries = new Map<string, Entry<I>>();
  readonly #fetch: NonNullable<CacheOptions<I>["fetch"]>;
  readonly #decode: NonNullable<CacheOptions<I>["decode"]>;
  readonly #limit: number;
  #serial = 0;
  #disposed = false;

  constructor(options: CacheOptions<I> = {}) {
    this.#fetch = options.fetch ?? ((url) => fetch(url));
    this.#decode = options.decode ?? (decodeImage as unknown as (blob: Blob, role: AssetRole) => Promise<I>);
    this.#limit = options.limitBytes ?? CACHE_LIMIT_BYTES;
  }

  get size(): number {
    return this.#entries.size;
  }

  get cachedBytes(): number {
    let sum = 0;
    for (const e of this.#entries.values()) sum += e.bytes;
    return sum;
  }

  load({ url, role }: { url: string; role: AssetRole }): Promise<LoadedImage<I>> {
    if (this.#disposed) return Promise.reject(new MockupEngineError("disposed", "Image loader was disposed"));
    const key = `${role}|${url}`;
    const hit = this.#entries.get(key);
    if (hit) {
      this.#entries.delete(key);
      this.#entries.set(key, hit);
      return hit.promise;
    }
    const entry: Entry<I> = { id: ++this.#serial, promise: Promise.resolve(null as never), image: null, bytes: 0 };
    entry.promise = (async () => {
      const response = await this.#fetch(url);
      if (!response.ok) throw new Error(`HTTP ${response.status} for ${url}`);
      const image = await this.#decode(await response.blob(), role);
      if (this.#disposed || this.#entries.get(key) !== entry) {
        image.close();
        throw new MockupEngineError("disposed", "Image was discarded while loading");
      }
      entry.image = image;
      entry.bytes = image.width * image.height * 4;
      return { source: image, width: image.width, height: image.height };
    })().catch((e: unknown) => {
      if (this.#entries.get(key) === entry) this.#entries.delete(key);
      if (e instanceof MockupEngineError) throw e;
      const message = e instanceof Error ? e.message : String(e);
      throw new MockupEngineError(role === "design" ? "design-load-failed" : "layer-load-failed", `Could not load ${role} image: ${message}`);
    });
    this.#entries.set(key, entry);
    return entry.promise;
  }

  trim(): void {
    while (this.cachedBytes > this.#limit) {
      const oldest = [...this.#entries].find(([, e]) => e.image !== null);
      if (!oldest) return;
      oldest[1].image!.close();
      this.#entries.delete(oldest[0]);
    }
  }

  invalidate(url?: string | null): void {
    for (const [key, e] of [...this.#entries]) {
      if (url != null && key.slice(key.indexOf("|") + 1) !== url) continue;
      e.image?.close();
      this.#entries.delete(key);
    }
  }

  dispose(): void {
    this.#disposed = true;
    this.invalidate();
  }
}
