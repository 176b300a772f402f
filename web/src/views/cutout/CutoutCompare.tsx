// The cutout's before and after: the original left of the divider, the result over the chosen
// backdrop right of it, in one viewport that zooms and pans like every stage.
import { useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";
import { useViewport } from "../../hooks/useViewport";
import type { FileHandleInfo } from "../../store";
import { texts } from "../../texts";
import { clampPercent, dividerValueText, moveDivider, type Backdrop } from "./model";

const t = texts.cutout;

export function CutoutCompare({ url, name, result, backdrop, backdropStyle }: { url: string; name: string; result: FileHandleInfo | null; backdrop: Backdrop; backdropStyle: CSSProperties | undefined }) {
  const [divider, setDivider] = useState(50);
  const dragging = useRef(false);
  const area = useRef<HTMLDivElement | null>(null);
  // The compare box zooms and pans like every stage; a plain drag there moves the divider, the
  // middle button pans.
  const [natural, setNatural] = useState({ width: 0, height: 0 });
  const viewport = useViewport(natural, { panWith: (e) => e.button === 1 });
  const { placed } = viewport;
  const imageBox = { left: placed.x, top: placed.y, width: placed.width, height: placed.height };
  const dividerPx = (viewport.box.width * divider) / 100;
  const follow = (event: PointerEvent<HTMLDivElement>) => {
    const r = area.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return;
    setDivider(clampPercent(((event.clientX - r.left) / r.width) * 100));
  };
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    viewport.onPointerDown(event);
    if (event.button !== 0) return;
    dragging.current = true;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    follow(event);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    viewport.onPointerMove(event);
    if (dragging.current) follow(event);
  };
  const onPointerUp = () => {
    viewport.onPointerUp();
    dragging.current = false;
  };
  const onDividerKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const next = moveDivider(divider, event.key, event.shiftKey);
    if (next === null) return;
    event.preventDefault();
    setDivider(next);
  };

  return (
    <div
      ref={(el) => {
        area.current = el;
        viewport.ref(el);
      }}
      className={`cutout-compare cutout-backdrop-${backdrop}`}
      style={backdropStyle}
      data-testid="cutout-compare"
      data-backdrop={backdrop}
      onWheel={viewport.onWheel}
      onDoubleClick={() => viewport.dispatch({ type: "fit" })}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
    >
      {/* With a result the original shows only left of the divider: the cut result is
          transparent, and over the original its "after" half would still show the old ground. */}
      <img
        className="cutout-image"
        src={url}
        alt={name}
        draggable={false}
        style={{ ...imageBox, clipPath: result?.url ? `inset(0 ${Math.max(0, placed.x + placed.width - dividerPx)}px 0 0)` : undefined }}
        onLoad={(e) => setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
        data-testid="cutout-original"
      />
      {result?.url && (
        <>
          <img
            className="cutout-image cutout-result"
            src={result.url}
            alt={result.name}
            draggable={false}
            style={{ ...imageBox, clipPath: `inset(0 0 0 ${Math.max(0, dividerPx - placed.x)}px)` }}
            data-testid="cutout-result"
          />
          <span className="cutout-tag cutout-tag-before">{t.before}</span>
          <span className="cutout-tag cutout-tag-after">{t.after}</span>
          <div
            className="cutout-divider"
            style={{ left: `${divider}%` }}
            role="slider"
            tabIndex={0}
            aria-label={t.divider}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(divider)}
            aria-valuetext={dividerValueText(divider)}
            aria-orientation="horizontal"
            data-testid="cutout-divider"
            onKeyDown={onDividerKey}
          />
        </>
      )}
    </div>
  );
}
