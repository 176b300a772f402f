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

// Returns a new image; only pixels whose 3 × 3 neighbourhood has mixed alpha change. The
// neighbourhood is clamped at the borders. Plain index loops: this runs for every pixel of the
// motif region of an export, and a closure or an object per pixel costs more than the work.
export function smoothAlphaEdges(image: Pixels, sigma = EDGE_SIGMA): Pixels {
  checkLength("image", image);
  const { width: w, height: h, data: src } = image;
  const out = new Uint8ClampedArray(src);
  const k = kernelWeights(sigma);
  // In the order the sums run: rows top to bottom, each left to right.
  const weights = Float64Array.of(k.corner, k.edge, k.corner, k.edge, k.centre, k.edge, k.corner, k.edge, k.corner);
  const taps = new Int32Array(9);
  const stride = w * 4;
  const inner = Int32Array.of(-stride - 4, -stride, -stride + 4, -4, 0, 4, stride - 4, stride, stride + 4);
  const sum = new Float64Array(4);
  for (let y = 0; y < h; y++) {
    const above = Math.max(0, y - 1) * w;
    const row = y * w;
    const below = Math.min(h - 1, y + 1) * w;
    for (let x = 0; x < w; x++) {
      const o = (row + x) * 4;
      const first = src[o + 3]!;
      if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
        // Inside the region no neighbour is clamped; most pixels leave here.
        if (
          src[o - stride - 1] === first &&
          src[o - stride + 3] === first &&
          src[o - stride + 7] === first &&
          src[o - 1] === first &&
          src[o + 7] === first &&
          src[o + stride - 1] === first &&
          src[o + stride + 3] === first &&
          src[o + stride + 7] === first
        )
          continue;
        for (let t = 0; t < 9; t++) taps[t] = o + inner[t]!;
      } else {
        let uniform = true;
        const left = Math.max(0, x - 1);
        const right = Math.min(w - 1, x + 1);
        for (let t = 0; t < 9; t++) {
          const r = t < 3 ? above : t < 6 ? row : below;
          const c = t % 3;
          const i = (r + (c === 0 ? left : c === 1 ? x : right)) * 4;
          taps[t] = i;
          if (src[i + 3] !== first) uniform = false;
        }
        if (uniform) continue;
      }
      sum[0] = sum[1] = sum[2] = sum[3] = 0;
      for (let t = 0; t < 9; t++) accumulate(sum, src, taps[t]!, weights[t]!);
      const a = sum[0]!;
      if (a <= 0) {
        out[o] = out[o + 1] = out[o + 2] = out[o + 3] = 0;
      } else {
        out[o] = sum[1]! / a;
        out[o + 1] = sum[2]! / a;
        out[o + 2] = sum[3]! / a;
        out[o + 3] = a;
      }
    }
  }
  return { width: w, height: h, data: out };
}

// Adds the pixel at `i` with weight `wgt` to `sum` (alpha, then red, green and blue weighted by
// alpha), so that transparent pixels lend no colour. A transparent pixel's terms are all zero, so
// leaving it out changes no sum; motifs have large transparent areas.
function accumulate(sum: Float64Array, src: Uint8ClampedArray, i: number, wgt: number): void {
  const alpha = src[i + 3]!;
  if (alpha === 0) return;
  const wa = wgt * alpha;
  sum[0]! += wa;
  sum[1]! += wa * src[i]!;
  sum[2]! += wa * src[i + 1]!;
  sum[3]! += wa * src[i + 2]!;
}

export function displaceImage(image: Pixels, map: Pixels, strengthPx: number, sigma = EDGE_SIGMA): Pixels {
  checkLength("image", image);
  checkLength("map", map);
  if (image.width !== map.width || image.height !== map.height) throw new MockupEngineError("invalid-input", "Displacement map must have the same size as the image");
  if (!Number.isFinite(strengthPx)) throw new MockupEngineError("invalid-input", "strengthPx must be finite");
  const offset = new Float64Array(256);
  for (let v = 0; v < 256; v++) offset[v] = Math.min(1, Math.max(-1, (v - NEUTRAL) / DIVISOR)) * strengthPx;
  const { width: w, height: h, data: src } = image;
  const field = map.data;
  const out = new Uint8ClampedArray(src.length);
  const sum = new Float64Array(4);
  let moved = false;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 4;
      // A pixel without map stays where it is.
      const dx = field[o + 3] !== 0 ? offset[field[o]!]! : 0;
      const dy = field[o + 3] !== 0 ? offset[field[o + 1]!]! : 0;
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
      // The four neighbours of the sample point, bilinear; those outside the region add nothing.
      const left = x0 >= 0 && x0 < w;
      const right = x0 + 1 >= 0 && x0 + 1 < w;
      const top = y0 >= 0 && y0 < h;
      const bottom = y0 + 1 >= 0 && y0 + 1 < h;
      const i = (y0 * w + x0) * 4;
      sum[0] = sum[1] = sum[2] = sum[3] = 0;
      let wgt = (1 - fx) * (1 - fy);
      if (wgt !== 0 && left && top) accumulate(sum, src, i, wgt);
      wgt = fx * (1 - fy);
      if (wgt !== 0 && right && top) accumulate(sum, src, i + 4, wgt);
      wgt = (1 - fx) * fy;
      if (wgt !== 0 && left && bottom) accumulate(sum, src, i + w * 4, wgt);
      wgt = fx * fy;
      if (wgt !== 0 && right && bottom) accumulate(sum, src, i + w * 4 + 4, wgt);
      const a = sum[0]!;
      if (a > 0) {
        out[o] = sum[1]! / a;
        out[o + 1] = sum[2]! / a;
        out[o + 2] = sum[3]! / a;
        out[o + 3] = a;
      }
    }
  }
  const result = { width: w, height: h, data: out };
  return moved && sigma > 0 ? smoothAlphaEdges(result, sigma) : result;
}
