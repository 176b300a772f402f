// The assistant's time scale: 30 minutes, the six steps as segments, a needle and the remaining
// time. Every ratio is guarded, so an unknown total gives no progress instead of NaN.
import { texts } from "../../texts";
import type { BatchItem } from "./batch";

export const SCALE_MINUTES = 30;
// One minute per 40 MiB, plus eight.
export const BYTES_PER_MINUTE = 41_943_040;

export type SegmentState = "done" | "current" | "todo";

export interface Segment {
  step: number;
  from: number;
  to: number;
  track: 1 | 2;
  state: SegmentState;
}

export interface Schedule {
  R: number;
  W: number;
  G: number;
  s: number;
  rate: number;
  q: number;
  segments: Segment[];
  needle: number;
  remaining: number;
  remainingText: string;
}

export interface ScheduleInput {
  step: number;
  // `latest.downloadSize` of each selected program (null when unknown).
  selectedSizes: readonly (number | null)[];
  batch: readonly Pick<BatchItem, "downloaded" | "plan" | "startedAt">[];
  nowMs: number;
  // Every item has ended: what failed will not load any more, so the download track is over.
  settled?: boolean;
}

export function scalePosition(minutes: number): number {
  return Math.min(SCALE_MINUTES, Math.max(0, minutes)) / SCALE_MINUTES;
}

export function schedule({ step, selectedSizes, batch, nowMs, settled = false }: ScheduleInput): Schedule {
  const R = selectedSizes.reduce<number>((sum, n) => sum + (n ?? 0), 0);
  const W = batch.reduce((sum, i) => sum + i.downloaded, 0);
  const G = batch.reduce((sum, i) => sum + (i.plan?.artifact.size ?? 0), 0);
  const starts = batch.map((i) => i.startedAt).filter((t): t is number => t !== null);
  const s = starts.length > 0 ? Math.max(0, (nowMs - Math.min(...starts)) / 1000) : 0;
  const rate = s > 4 ? W / s : 0;
  const q = rate > 0 && G > 0 ? Math.max(1, Math.round((G - W) / rate / 60) + 2) : Math.max(6, Math.round(R / BYTES_PER_MINUTE) + 8);
  const bounds: [number, number, number, 1 | 2][] = [
    [1, 0, 1, 1],
    [2, 1, 3, 1],
    [3, 3, 5, 1],
    [4, 5, 5 + q, 2],
    [5, 5 + q, 8 + q, 1],
    [6, 8 + q, 13 + q, 1],
  ];
  const segments = bounds.map(([n, from, to, track]) => ({
    step: n,
    from,
    to,
    track,
    state: (n < step ? "done" : n === step ? "current" : "todo") as SegmentState,
  }));
  const stops = [0, 0, 1, 3, 5, 5 + q, 8 + q];
  const clamped = Math.min(6, Math.max(0, step));
  let needle = stops[clamped] ?? 0;
  if (clamped === 4 && G > 0) needle += settled ? q : (W / G) * q;
  const remaining = Math.max(1, Math.round(13 + q - needle));
  const remainingText = step >= 4 && G > 0 ? texts.onboarding.remaining(remaining) : texts.onboarding.remainingUnknown;
  return { R, W, G, s, rate, q, segments, needle, remaining, remainingText };
}
