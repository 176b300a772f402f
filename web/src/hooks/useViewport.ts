import { useCallback, useRef, useState, type KeyboardEvent, type PointerEvent, type WheelEvent } from "react";
import { FIT_VIEWPORT, placeContent, viewportKeyAction, viewportReducer, type Placed, type Viewport, type ViewportAction, type ViewportFrame, type ViewportLayout } from "../model/viewport";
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
  // Arrows pan, + and - zoom; for the focusable box or a surface around it.
  onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
  dragging: boolean;
  // The box's own props in one: its ref, the wheel and the drag.
  boxProps: BoxProps;
}

export interface BoxProps {
  ref: (el: HTMLElement | null) => void;
  onWheel: (e: WheelEvent<HTMLElement>) => void;
  onPointerDown: (e: PointerEvent<HTMLElement>) => void;
  onPointerMove: (e: PointerEvent<HTMLElement>) => void;
  onPointerUp: () => void;
  onPointerCancel: () => void;
}

export interface ViewportOptions extends ViewportLayout {
  // Which presses pan, for a box whose plain drag does something else.
  panWith?: (e: PointerEvent<HTMLElement>) => boolean;
  // A view kept in a view's session (which, say, fits again for a new file) rather than here.
  state?: { view: Viewport; setView: (view: Viewport) => void };
}

// The viewport controller bound to a box on screen: Ctrl + wheel zooms about the pointer, a drag
// pans.
export function useViewport(content: { width: number; height: number }, options: ViewportOptions = {}): ViewportBinding {
  const { panWith: panOption, state, ...layout } = options;
  const [box, setBox] = useState<HTMLElement | null>(null);
  const size = useElementSize(box);
  const [own, setOwn] = useState<Viewport>(FIT_VIEWPORT);
  const view = state?.view ?? own;
  const frame: ViewportFrame = { ...layout, width: size.width, height: size.height, contentWidth: content.width, contentHeight: content.height };
  const latest = useRef({ frame, view, setView: state?.setView ?? setOwn });
  latest.current = { frame, view, setView: state?.setView ?? setOwn };
  const drag = useRef<{ x: number; y: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  // Events may come faster than renders (a drag, a fast wheel): each one builds on the view the
  // last one made, not on the one last drawn.
  const dispatch = useCallback((action: ViewportAction) => {
    const l = latest.current;
    l.view = viewportReducer(l.view, action, l.frame);
    l.setView(l.view);
  }, []);
  const panWith = panOption ?? ((e: PointerEvent<HTMLElement>) => e.button === 0 || e.button === 1);
  const onWheel = (e: WheelEvent<HTMLElement>) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    const r = e.currentTarget.getBoundingClientRect();
    dispatch({ type: "zoom", deltaY: e.deltaY, pointer: { x: e.clientX - r.left, y: e.clientY - r.top } });
  };
  const onPointerDown = (e: PointerEvent<HTMLElement>) => {
    if (!panWith(e)) return;
    drag.current = { x: e.clientX, y: e.clientY };
    setDragging(true);
    e.currentTarget.setPointerCapture?.(e.pointerId);
    e.stopPropagation();
  };
  const onPointerMove = (e: PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    drag.current = { x: e.clientX, y: e.clientY };
    dispatch({ type: "pan", dx: e.clientX - d.x, dy: e.clientY - d.y });
  };
  const onPointerUp = () => {
    drag.current = null;
    setDragging(false);
  };
  return {
    view,
    box: size,
    placed: placeContent(view, frame),
    dispatch,
    ref: setBox,
    onWheel,
    onPointerDown,
    onPointerMove,
    onPointerUp,
    onKeyDown: (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const move = viewportKeyAction(e.key);
      if (!move) return;
      e.preventDefault();
      dispatch(move);
    },
    dragging,
    boxProps: { ref: setBox, onWheel, onPointerDown, onPointerMove, onPointerUp, onPointerCancel: onPointerUp },
  };
}
