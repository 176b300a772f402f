import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useElementSize } from "../hooks/useElementSize";
import { fitText } from "../model/fitText";

const widthCache = new Map<string, [number, number, number]>();

function useFontsReady(): number {
  const [ready, setReady] = useState(0);
  useEffect(() => {
    if (typeof document === "undefined" || !document.fonts) {
      setReady(1);
      return;
    }
    let alive = true;
    const bump = () => alive && setReady((n) => n + 1);
    document.fonts.load('800 48px "Anybody"').then(bump, bump);
    document.fonts.ready.then(bump, bump);
    return () => {
      alive = false;
    };
  }, []);
  return ready;
}

// Measured with a hidden element in the page's own display stack, so the widths are those the
// visible text will have.
function measure(text: string, size: number, weight: number, ready: boolean): [number, number, number] {
  const key = `${text}\u0000${size}\u0000${weight}`;
  const cached = widthCache.get(key);
  if (cached) return cached;
  const probe = document.createElement("span");
  probe.className = "fit-text-probe";
  probe.textContent = text;
  probe.style.fontSize = `${size}px`;
  probe.style.fontWeight = String(weight);
  document.body.append(probe);
  const widths = [50, 100, 150].map((stretch) => {
    probe.style.fontStretch = `${stretch}%`;
    return probe.getBoundingClientRect().width;
  }) as [number, number, number];
  probe.remove();
  if (ready) widthCache.set(key, widths);
  return widths;
}

export interface FitTextProps {
  text: string;
  size: number;
  min?: number;
  max?: number;
  weight?: number;
  snap?: boolean;
  className?: string;
  label?: string;
}

export function FitText({ text, size, min = 12, max = 160, weight = 800, snap, className, label }: FitTextProps) {
  const [box, setBox] = useState<HTMLElement | null>(null);
  const { width } = useElementSize(box);
  const ready = useFontsReady();
  const inner = useRef<HTMLSpanElement>(null);
  const [w50, w100, w150] = typeof document === "undefined" ? [0, 0, 0] : measure(text, size, weight, ready > 0);
  const fit = fitText({ box: width, w50, w100, w150, size, min, max });

  useLayoutEffect(() => {
    const el = inner.current;
    if (!snap || !el || ready === 0 || typeof el.animate !== "function") return;
    const reduced = getComputedStyle(document.documentElement).getPropertyValue("--d-snap").trim() === "0s";
    if (reduced) return;
    el.animate([{ fontStretch: "50%" }, { fontStretch: `${fit.stretch}%` }], {
      duration: 480,
      easing: "cubic-bezier(.16,1,.3,1)",
    });
    // Snapping follows the text and the font readiness, not every width change.
  }, [snap, ready > 0, text]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <span
      ref={setBox}
      className={["fit-text", className].filter(Boolean).join(" ")}
      role={label ? "img" : undefined}
      aria-label={label}
      style={{ visibility: ready === 0 ? "hidden" : undefined }}
    >
      <span
        ref={inner}
        aria-hidden={label ? true : undefined}
        style={{ fontSize: `${fit.size}px`, fontStretch: `${fit.stretch}%`, fontWeight: weight }}
      >
        {text}
      </span>
    </span>
  );
}
