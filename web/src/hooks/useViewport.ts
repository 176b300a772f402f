import { useCallback, useRef, useState, type PointerEvent, type WheelEvent } from "react";
import { FIT_VIEWPORT, placeContent, viewportReducer, type Placed, type Viewport, type ViewportAction } from "../model/viewport";
import { useElementSize } from "./useElementSize";

export interface ViewportBinding {
  view: Viewport;
  box: { width: number; height: number };
  placed: Placed;
  dispatch: (action: ViewportAction) => void;
  // For the box the content lies in.
  ref: (el: HTMLElement | null) => void;
  onWheel: (e: WheelEvent<HTMLElement>) => void;
  onPointerDown: (e: PointerEvent<HTMLElement>) => void;
  onPointerMove: (e: PointerEvent<HTMLElement>) => void;
  onPointerUp: () => void;
  dragging: boolean;
}

// The viewport controller bound to a box on screen: Ctrl + wheel zooms about the pointer, a drag
// pans. `panWith` says which presses pan, for a box whose plain drag does something else.
export function useViewport(
  content: { width: number; height: number },
  options: { margin?: number; panWith?: (e: PointerEvent<HTMLElement>) => boolean } = {},
): ViewportBinding {
  const [box, setBox] = useState<HTMLElement | null>(null);
  const size = useElementSize(box);
  const [view, setView] = useState<Viewport>(FIT_VIEWPORT);
  const frame = { width: size.width, height: size.height, contentWidth: content.width, contentHeight: content.height, margin: options.margin ?? 0 };
  const latest = useRef(frame);
  latest.current = frame;
  const drag = useRef<{ x: number; y: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const dispatch = useCallback((action: ViewportAction) => setView((v) => viewportReducer(v, action, latest.current)), []);
  const panWith = options.panWith ?? ((e: PointerEvent<HTMLElement>) => e.button === 0 || e.button === 1);
  return {
    view,
    box: size,
    placed: placeContent(view, frame),
    dispatch,
    ref: setBox,
    onWheel: (e) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      const r = e.currentTarget.getBoundingClientRect();
      dispatch({ type: "zoom", deltaY: e.deltaY, pointer: { x: e.clientX - r.left, y: e.clientY - r.top } });
    },
    onPointerDown: (e) => {
      if (!panWith(e)) return;
      drag.current = { x: e.clientX, y: e.clientY };
      setDragging(true);
      e.currentTarget.setPointerCapture?.(e.pointerId);
      e.stopPropagation();
    },
    onPointerMove: (e) => {
      const d = drag.current;
      if (!d) return;
      drag.current = { x: e.clientX, y: e.clientY };
      dispatch({ type: "pan", dx: e.clientX - d.x, dy: e.clientY - d.y });
    },
    onPointerUp: () => {
      drag.current = null;
      setDragging(false);
    },
    dragging,
  };
}
