// The preview's transform: fit, zoom about a point, pan by keys and by dragging. The transform
// lives in the session; this hook only turns input into new transforms.
import { useRef, useState, type PointerEvent, type WheelEvent } from "react";
import { useElementSize } from "../../hooks/useElementSize";
import { FIT_VIEW, fitScale, previewCentre, zoomAbout, type ViewTransform } from "./geometry";

const PAN_STEP = 48;
const PAN_KEYS: Record<string, [number, number]> = {
  ArrowLeft: [PAN_STEP, 0],
  ArrowRight: [-PAN_STEP, 0],
  ArrowUp: [0, PAN_STEP],
  ArrowDown: [0, -PAN_STEP],
};
const WHEEL_STEP = 120;

export function usePrintViewport(view: ViewTransform, setView: (v: ViewTransform) => void, areaMm: { width: number; height: number }) {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const size = useElementSize(element);
  const drag = useRef<{ x: number; y: number; panX: number; panY: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const scale = view.scale ?? fitScale(size.width, size.height, areaMm);

  const zoomBy = (deltaY: number, pointer?: { x: number; y: number }) => {
    const centre = previewCentre(size.width, size.height, view);
    setView(zoomAbout(view, scale, deltaY, pointer ?? centre, centre));
  };
  const panBy = (dx: number, dy: number) => setView({ scale, panX: view.panX + dx, panY: view.panY + dy });

  // Arrows pan and +/- zoom; true when the key was one of them.
  const moveByKey = (key: string): boolean => {
    const p = PAN_KEYS[key];
    if (p) panBy(p[0], p[1]);
    else if (key === "+" || key === "=") zoomBy(-WHEEL_STEP);
    else if (key === "-") zoomBy(WHEEL_STEP);
    else return false;
    return true;
  };

  const handlers = {
    onWheel: (e: WheelEvent<HTMLDivElement>) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      const r = e.currentTarget.getBoundingClientRect();
      zoomBy(e.deltaY, { x: e.clientX - r.left, y: e.clientY - r.top });
    },
    onPointerDown: (e: PointerEvent<HTMLDivElement>) => {
      if (e.button !== 0 && e.button !== 1) return;
      drag.current = { x: e.clientX, y: e.clientY, panX: view.panX, panY: view.panY };
      setDragging(true);
      e.currentTarget.setPointerCapture?.(e.pointerId);
    },
    onPointerMove: (e: PointerEvent<HTMLDivElement>) => {
      const d = drag.current;
      if (d) setView({ scale, panX: d.panX + e.clientX - d.x, panY: d.panY + e.clientY - d.y });
    },
    onPointerUp: () => {
      drag.current = null;
      setDragging(false);
    },
  };

  return {
    ref: setElement,
    size,
    dragging,
    moveByKey,
    handlers,
    fit: () => setView(FIT_VIEW),
    setScale: (s: number) => setView({ scale: s, panX: 0, panY: 0 }),
  };
}
