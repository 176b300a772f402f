// The view of a picture in a box: fitted, or at a scale and moved by a pan. The same controller
// serves every stage that zooms (fit, real size, zoom about the pointer, pan by drag or keys);
// units are the content's own (image pixels, millimetres), the box is in screen pixels.

export interface Viewport {
  // Screen pixels per content unit; null while the content is fitted into the box.
  scale: number | null;
  panX: number;
  panY: number;
}

// How a stage lays its content out, apart from the sizes of box and content.
export interface ViewportLayout {
  // Free space kept around the fitted content on every side.
  margin?: number;
  // Space taken at the top and left of the box (rulers) before the content's area begins.
  originX?: number;
  originY?: number;
  // The zoom's range, and the least scale a fit may take in a tiny box.
  minScale?: number;
  maxScale?: number;
  minFitScale?: number;
}

export interface ViewportFrame extends ViewportLayout {
  width: number;
  height: number;
  contentWidth: number;
  contentHeight: number;
}

export interface Placed {
  scale: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

export type ViewportAction =
  | { type: "fit" }
  | { type: "scale"; scale: number }
  | { type: "zoom"; deltaY: number; pointer?: { x: number; y: number } }
  | { type: "pan"; dx: number; dy: number };

export const FIT_VIEWPORT: Viewport = { scale: null, panX: 0, panY: 0 };
export const VIEWPORT_MIN_SCALE = 0.02;
export const VIEWPORT_MAX_SCALE = 40;
export const PAN_STEP_PX = 40;
// One wheel notch (120) zooms by about a quarter.
const WHEEL_BASE = 1.0018;
const MIN_FIT_SCALE = 0.001;
// Without a calibration of the screen the page assumes 96 dots per inch.
const UNCALIBRATED_PX_PER_MM = 96 / 25.4;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function fitScaleOf(frame: ViewportFrame): number {
  const m = frame.margin ?? 0;
  const aw = Math.max(1, frame.width - (frame.originX ?? 0) - 2 * m);
  const ah = Math.max(1, frame.height - (frame.originY ?? 0) - 2 * m);
  if (frame.contentWidth <= 0 || frame.contentHeight <= 0) return 1;
  return Math.max(frame.minFitScale ?? MIN_FIT_SCALE, Math.min(aw / frame.contentWidth, ah / frame.contentHeight));
}

// The scale at which content measured in millimetres shows at its real size on this screen.
export function realSizeScale(calibrationPxPerMm: number | null | undefined): number {
  return typeof calibrationPxPerMm === "number" && Number.isFinite(calibrationPxPerMm) && calibrationPxPerMm > 0 ? calibrationPxPerMm : UNCALIBRATED_PX_PER_MM;
}

export function scaleOf(view: Viewport, frame: ViewportFrame): number {
  return view.scale ?? fitScaleOf(frame);
}

// The centre of the content on screen.
export function centreOf(view: Viewport, frame: ViewportFrame): { x: number; y: number } {
  const ox = frame.originX ?? 0;
  const oy = frame.originY ?? 0;
  return { x: ox + (frame.width - ox) / 2 + view.panX, y: oy + (frame.height - oy) / 2 + view.panY };
}

export function placeContent(view: Viewport, frame: ViewportFrame): Placed {
  const scale = scaleOf(view, frame);
  const c = centreOf(view, frame);
  const width = frame.contentWidth * scale;
  const height = frame.contentHeight * scale;
  return { scale, x: c.x - width / 2, y: c.y - height / 2, width, height };
}

export function viewportReducer(view: Viewport, action: ViewportAction, frame: ViewportFrame): Viewport {
  switch (action.type) {
    case "fit":
      return FIT_VIEWPORT;
    case "scale":
      // A chosen scale (100 %, real size) is taken as it is, also outside the zoom's range: a
      // calibrated screen may need more pixels per millimetre than the wheel goes to.
      return Number.isFinite(action.scale) && action.scale > 0 ? { scale: action.scale, panX: 0, panY: 0 } : view;
    case "zoom": {
      // The point under the pointer stays where it is.
      const current = scaleOf(view, frame);
      // A scale already outside the range (a fit in a tiny box, a calibrated real size) is not
      // pulled into it: zooming in never shrinks the content, nor zooming out enlarges it.
      const lo = Math.min(frame.minScale ?? VIEWPORT_MIN_SCALE, current);
      const hi = Math.max(frame.maxScale ?? VIEWPORT_MAX_SCALE, current);
      const next = clamp(current * WHEEL_BASE ** -action.deltaY, lo, hi);
      const centre = centreOf(view, frame);
      const p = action.pointer ?? centre;
      const k = 1 - next / current;
      return { scale: next, panX: view.panX + (p.x - centre.x) * k, panY: view.panY + (p.y - centre.y) * k };
    }
    case "pan":
      return { scale: scaleOf(view, frame), panX: view.panX + action.dx, panY: view.panY + action.dy };
  }
}

// The keys every zooming stage reads the same way: arrows move the content, + and - zoom.
export function viewportKeyAction(key: string): ViewportAction | null {
  switch (key) {
    case "ArrowLeft":
      return { type: "pan", dx: PAN_STEP_PX, dy: 0 };
    case "ArrowRight":
      return { type: "pan", dx: -PAN_STEP_PX, dy: 0 };
    case "ArrowUp":
      return { type: "pan", dx: 0, dy: PAN_STEP_PX };
    case "ArrowDown":
      return { type: "pan", dx: 0, dy: -PAN_STEP_PX };
    case "+":
    case "=":
      return { type: "zoom", deltaY: -120 };
    case "-":
      return { type: "zoom", deltaY: 120 };
    default:
      return null;
  }
}
