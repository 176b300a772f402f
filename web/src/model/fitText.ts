// The width axis of the display face makes a text exactly as wide as its box; only past the
// axis' ends does the size change.
export interface FitInput {
  box: number;
  w50: number;
  w100: number;
  w150: number;
  size: number;
  min: number;
  max: number;
}

export interface FitResult {
  size: number;
  stretch: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const two = (v: number) => Math.round(v * 100) / 100;

export function fitText({ box, w50, w100, w150, size, min, max }: FitInput): FitResult {
  if (box <= 0 || w50 <= 0 || w150 <= 0) return { size, stretch: 100 };
  let result: FitResult;
  if (box < w50) result = { size: clamp((size * box) / w50, min, max), stretch: 50 };
  else if (box > w150) result = { size: clamp((size * box) / w150, min, max), stretch: 150 };
  else if (box <= w100) result = { size, stretch: w100 === w50 ? 100 : 50 + (50 * (box - w50)) / (w100 - w50) };
  else result = { size, stretch: w150 === w100 ? 150 : 100 + (50 * (box - w100)) / (w150 - w100) };
  return { size: two(result.size), stretch: two(result.stretch) };
}
