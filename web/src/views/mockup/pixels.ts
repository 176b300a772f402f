// The motif follows the fabric's folds: each pixel is sampled from where the displacement map
// points, and the cut edges are softened afterwards. Both work on RGBA arrays of one region.
import { MockupEngineError } from "./plan";

export const NEUTRAL = 128;
export const DIVISOR = 127;
export const EDGE_SIGMA = 0.5;

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

function checkLength(name: string, p: Pixels): void {
  if (p.data.length !== p.width * p.height * 4) throw new MockupEngineError("invalid-input", `${name}: data length does not match width × height × 4`);
}

export function kernelWeights(sigma: number): { centre: number; edge: number; corner: number } {
  const t = 2 * sigma * sigma;
  const edge = Math.exp(-1 / t);
  const corner = Math.exp(-2 / t);
  const sum = 1 + 4 * edge + 4 * corner;
  return { centre: 1 / sum, edge: edge / sum, corner: corner / sum };
}

// Returns a new image; only pixels whose 3 × 3 neighbourhood has mixed alpha change.
export function smoothAlphaEdges(image: Pixels, sigma = EDGE_SIGMA): Pixels {
  checkLength("image", image);
  const { width: w, height: h, data: src } = image;
  const out = new Uint8ClampedArray(src);
  const k = kernelWeights(sigma);
  const weight = (dx: number, dy: number) => (dx === 0 && dy === 0 ? k.centre : dx === 0 || dy === 0 ? k.edge : k.corner);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const first = src[(y * w + x) * 4 + 3]!;
      let uniform = true;
      for (let dy = -1; dy <= 1 && uniform; dy++)
        for (let dx = -1; dx <= 1; dx++) {
          const nx = Math.min(w - 1, Math.max(0, x + dx));
          const ny = Math.min(h - 1, Math.max(0, y + dy));
          if (src[(ny * w + nx) * 4 + 3] !== first) {
            uniform = false;
            break;
          }
        }
      if (uniform) continue;
      let a = 0;
      let r = 0;
      let g = 0;
      let b = 0;
      for (let dy = -1; dy <= 1; dy++)
        for (let dx = -1; dx <= 1; dx++) {
          const nx = Math.min(w - 1, Math.max(0, x + dx));
          const ny = Math.min(h - 1, Math.max(0, y + dy));
          const i = (ny * w + nx) * 4;
          const wa = weight(dx, dy) * src[i + 3]!;
          a += wa;
          r += wa * src[i]!;
          g += wa * src[i + 1]!;
          b += wa * src[i + 2]!;
        }
      const o = (y * w + x) * 4;
      if (a <= 0) {
        out[o] = out[o + 1] = out[o + 2] = out[o + 3] = 0;
      } else {
        out[o] = r / a;
        out[o + 1] = g / a;
        out[o + 2] = b / a;
        out[o + 3] = a;
      }
    }
  }
  return { width: w, height: h, data: out };
}

export function displaceImage(image: Pixels, map: Pixels, strengthPx: number, sigma = EDGE_SIGMA): Pixels {
  checkLength("image", image);
  checkLength("map", map);
  if (image.width !== map.width || image.height !== map.height) throw new MockupEngineError("invalid-input", "Displacement map must have the same size as the image");
  if (!Number.isFinite(strengthPx)) throw new MockupEngineError("invalid-input", "strengthPx must be finite");
  const offset = new Float64Array(256);
  for (let v = 0; v < 256; v++) offset[v] = Math.min(1, Math.max(-1, (v - NEUTRAL) / DIVISOR)) * strengthPx;
  const { width: w, height: h, data: src } = image;
  const out = new Uint8ClampedArray(src.length);
  let moved = false;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 4;
      const hasMap = map.data[o + 3] !== 0;
      const dx = hasMap ? offset[map.data[o]!]! : 0;
      const dy = hasMap ? offset[map.data[o + 1]!]! : 0;
      if (dx === 0 && dy === 0) {
        out[o] = src[o]!;
        out[o + 1] = src[o + 1]!;
        out[o + 2] = src[o + 2]!;
        out[o + 3] = src[o + 3]!;
        continue;
      }
      moved = true;
      const sx = x - dx;
      const sy = y - dy;
      const x0 = Math.floor(sx);
      const y0 = Math.floor(sy);
      const fx = sx - x0;
      const fy = sy - y0;
      let a = 0;
      let r = 0;
      let g = 0;
      let b = 0;
      const take = (nx: number, ny: number, wgt: number) => {
        if (wgt === 0 || nx < 0 || ny < 0 || nx >= w || ny >= h) return;
        const i = (ny * w + nx) * 4;
        const wa = wgt * src[i + 3]!;
        a += wa;
        r += wa * src[i]!;
        g += wa * src[i + 1]!;
        b += wa * src[i + 2]!;
      };
      take(x0, y0, (1 - fx) * (1 - fy));
      take(x0 + 1, y0, fx * (1 - fy));
      take(x0, y0 + 1, (1 - fx) * fy);
      take(x0 + 1, y0 + 1, fx * fy);
      if (a > 0) {
        out[o] = r / a;
        out[o + 1] = g / a;
        out[o + 2] = b / a;
        out[o + 3] = a;
      }
    }
  }
  const result = { width: w, height: h, data: out };
  return moved && sigma > 0 ? smoothAlphaEdges(result, sigma) : result;
}
