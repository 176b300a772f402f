// The first start's splash: a test card that runs through three channels and waits on the third.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Button, FitText } from "../../components";
import { texts } from "../../texts";

const t = texts.onboarding;

// The channel step: the theme's beat, 0 under reduced motion; 800 ms when it cannot be read.
export function channelStepMs(value: string): number {
  const v = value.trim();
  const m = /^(-?[\d.]+)(ms|s)$/.exec(v);
  if (!m) return 800;
  const n = Number(m[1]);
  if (!Number.isFinite(n) || n < 0) return 800;
  return m[2] === "s" ? n * 1000 : n;
}

function readChannelStep(): number {
  if (typeof document === "undefined") return 800;
  return channelStepMs(getComputedStyle(document.documentElement).getPropertyValue("--d-beat"));
}

export function Splash({ version, onStart, onLater }: { version: string | null; onStart: () => void; onLater: () => void }) {
  const d = useMemo(readChannelStep, []);
  const [channel, setChannel] = useState(d === 0 ? 3 : 1);
  const [done, setDone] = useState(d === 0);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const start = useRef<HTMLButtonElement>(null);

  const stop = useCallback(() => {
    for (const id of timers.current) clearTimeout(id);
    timers.current = [];
    setChannel(3);
    setDone(true);
  }, []);

  useEffect(() => {
    if (d === 0) return;
    timers.current = [
      setTimeout(() => setChannel(2), d),
      setTimeout(() => setChannel(3), 2 * d),
      setTimeout(() => setDone(true), 3 * d),
    ];
    return () => {
      for (const id of timers.current) clearTimeout(id);
    };
  }, [d]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (!done) {
        event.preventDefault();
        stop();
      } else if (event.key === "Enter" && !event.shiftKey && document.activeElement === document.body) {
        event.preventDefault();
        onStart();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [done, stop, onStart]);

  useEffect(() => {
    if (done) start.current?.focus();
  }, [done]);

  const line = t.splash.line(version);
  return (
    <section
      className={`kennung kennung-channel-${channel}`}
      data-testid="kennung"
      aria-label={t.splash.label}
      onPointerDown={() => {
        if (!done) stop();
      }}
    >
      <svg className="kennung-card" viewBox="0 0 1200 800" aria-hidden>
        {Array.from({ length: 13 }, (_, i) => (
          <line key={`v${i}`} x1={i * 100} y1={0} x2={i * 100} y2={800} />
        ))}
        {Array.from({ length: 9 }, (_, i) => (
          <line key={`h${i}`} x1={0} y1={i * 100} x2={1200} y2={i * 100} />
        ))}
        <circle cx={600} cy={400} r={340} fill="none" />
        <circle cx={600} cy={400} r={6} className="kennung-dot" />
        <line x1={570} y1={400} x2={630} y2={400} />
        <line x1={600} y1={370} x2={600} y2={430} />
      </svg>
      <div className="kennung-words">
        {t.splash.words.map((w) => (
          <FitText key={w} text={w} size={260} min={60} max={420} snap />
        ))}
      </div>
      <p className="kennung-line data">{line}</p>
      <ol className="kennung-bars" aria-hidden>
        {t.splash.channels.map((c, i) => (
          <li key={c} className={i + 1 === channel ? "current" : undefined}>
            {c}
          </li>
        ))}
      </ol>
      <p className="kennung-channel data" data-testid="kennung-channel">{t.splash.channel(channel)}</p>
      <div className="kennung-foot">
        {done ? (
          <Button ref={start} variant="primary" onClick={onStart} data-testid="kennung-start">
            {t.splash.start}
          </Button>
        ) : (
          <p className="t-meta">{t.splash.skipHint}</p>
        )}
        <Button onClick={onLater} data-testid="kennung-later">
          {t.later}
        </Button>
      </div>
      <p className="visually-hidden" aria-live="polite">{done ? line : ""}</p>
    </section>
  );
}
