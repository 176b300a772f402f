// The assistant's time scale in its head: segments, needle, the remaining time and the legend.
import { useEffect, useState } from "react";
import { texts } from "../../texts";
import type { BatchItem } from "./batch";
import { scalePosition, schedule, SCALE_MINUTES } from "./schedule";

const t = texts.onboarding;

// Once the batch has settled its clock stops: the estimate no longer moves.
export function ScheduleView({ step, selectedSizes, batch, settledAt }: { step: number; selectedSizes: (number | null)[]; batch: BatchItem[]; settledAt: number | null }) {
  const [now, setNow] = useState(() => Date.now());
  const downloading = batch.some((i) => i.state === "running");
  useEffect(() => {
    if (!downloading) return;
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [downloading]);
  const s = schedule({ step, selectedSizes, batch, nowMs: settledAt ?? now, settled: settledAt !== null });
  const pct = (m: number) => `${scalePosition(m) * 100}%`;
  return (
    <div className="ob-schedule">
      <div className="ob-scale" aria-hidden>
        {[0, 5, 10, 15, 20, 25, 30].map((m) => (
          <span key={m} className="ob-tick" style={{ left: pct(m) }}>
            {m === SCALE_MINUTES ? t.scaleEnd : m}
          </span>
        ))}
        {s.segments.map((seg) => (
          <span
            key={seg.step}
            className={`ob-segment ob-track-${seg.track} ${seg.state}`}
            style={{ left: pct(seg.from), width: `${(scalePosition(seg.to) - scalePosition(seg.from)) * 100}%` }}
            title={seg.track === 2 ? t.backgroundTrack : undefined}
          />
        ))}
        <span className="ob-needle" style={{ left: pct(s.needle) }} />
      </div>
      <p className="t-meta" data-testid="ob-remaining">{s.remainingText}</p>
      <ol className="ob-legend">
        {t.legend.map((name, i) => {
          const state = s.segments[i]?.state ?? "todo";
          return (
            <li key={name} className={state}>
              {name} <span className="visually-hidden">({t.legendStates[state]})</span>
            </li>
          );
        })}
      </ol>
    </div>
  );
}
