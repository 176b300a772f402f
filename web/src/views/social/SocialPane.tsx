// The social view's drawn pieces: the panes of the shown templates, the template tiles and the
// focal point picker of a placed image.
import { memo, useDeferredValue, useEffect, useMemo, useState, type CSSProperties, type MouseEvent } from "react";
import { Button } from "../../components";
import { useElementSize } from "../../hooks/useElementSize";
import { viewKeyOf } from "../../model/viewActions";
import type { SocialTemplate } from "../../store";
import { texts } from "../../texts";
import { drawSocial } from "./draw";
import { zoneSide, type SocialDocumentData } from "./layout";
import { documentOverrides, slotName, worldOf, ZONE_NAMES, type ColorWorld } from "./model";
import { dispatchSocial } from "./store";
import { useSocialLayout, type SocialLayoutBinding } from "./useSocialLayout";

const t = texts.social;
const EMPTY_DOC = { texts: {}, images: {}, colorOverrides: {} };
// One object for every tile: a new one per render would lay each tile out again on every key.
const NO_URLS: Record<string, string> = {};

export type Logos = Partial<Record<"dark" | "light", string>>;
export type PaneDoc = Pick<SocialDocumentData, "texts" | "images" | "colorOverrides">;

// Drawn at the size it is shown in, not the template's: a full 1080 px canvas redrawn for every
// key costs a software-rendered web view a good part of a second and holds the typing back. The
// drawing waits for the next frame, so layouts that follow each other within one frame are drawn
// once, with the latest.
function LayoutCanvas({ binding, label }: { binding: SocialLayoutBinding; label: string }) {
  const [canvasEl, setCanvasEl] = useState<HTMLCanvasElement | null>(null);
  const shownWidth = useElementSize(canvasEl).width;
  const { layout, bitmaps } = binding;
  useEffect(() => {
    const canvas = canvasEl;
    if (!canvas || !layout) return;
    const frame = requestAnimationFrame(() => {
      const wanted = shownWidth > 0 ? (shownWidth * (window.devicePixelRatio || 1)) / layout.size.width : 1;
      const scale = Math.min(1, wanted);
      const width = Math.max(1, Math.round(layout.size.width * scale));
      const height = Math.max(1, Math.round(layout.size.height * scale));
      // Setting a canvas's size, even to the one it has, throws its pixels and their buffer away.
      if (canvas.width !== width) canvas.width = width;
      if (canvas.height !== height) canvas.height = height;
      const ctx = canvas.getContext("2d");
      if (ctx) drawSocial(ctx, layout, bitmaps, width / layout.size.width);
      // The drawn texts, for the typing benchmark in the real window to see when a key reached the preview.
      canvas.dataset.drawn = layout.layers.flatMap((l) => (l.type === "text" ? l.lines.map((line) => line.text) : [])).join(" ");
    });
    return () => cancelAnimationFrame(frame);
  }, [canvasEl, layout, bitmaps, shownWidth]);
  return label ? <canvas ref={setCanvasEl} className="social-canvas" role="img" aria-label={label} /> : <canvas ref={setCanvasEl} className="social-canvas" aria-hidden />;
}

const TemplateThumb = memo(function TemplateThumb({ template, logos, fontsRegistered }: { template: SocialTemplate; logos: Logos; fontsRegistered: boolean }) {
  const binding = useSocialLayout(template, EMPTY_DOC, NO_URLS, logos, fontsRegistered);
  return (
    <span className="social-thumb" style={{ aspectRatio: `${template.size.width} / ${template.size.height}` }} aria-hidden>
      {binding.layout && <LayoutCanvas binding={binding} label="" />}
    </span>
  );
});

export interface TemplateListProps {
  templates: SocialTemplate[];
  chosen: Partial<Record<string, string>>;
  logos: Logos;
  fontsRegistered: boolean;
  large: boolean;
  onChoose: (template: SocialTemplate) => void;
}

export const TemplateList = memo(function TemplateList({ templates, chosen, logos, fontsRegistered, large, onChoose }: TemplateListProps) {
  return (
    <div className={`social-templates${large ? " large" : ""}`} role="group" aria-label={t.templates}>
      {templates.map((tpl) => (
        <button
          key={tpl.id}
          type="button"
          className="social-template"
          aria-pressed={chosen[tpl.format] === tpl.id}
          onClick={() => onChoose(tpl)}
          data-testid={`social-template-${tpl.id}`}
        >
          <TemplateThumb template={tpl} logos={logos} fontsRegistered={fontsRegistered} />
          <span className="social-template-title">{tpl.title}</span>
          <span className="t-meta">{t.templateSize(tpl.size.width, tpl.size.height)}</span>
        </button>
      ))}
    </div>
  );
});

interface PaneProps {
  template: SocialTemplate;
  doc: PaneDoc;
  assetUrls: Record<string, string>;
  logos: Logos;
  fontsRegistered: boolean;
  large: boolean;
  showZones: boolean;
  showGrid: boolean;
  onLayout: (id: string, binding: SocialLayoutBinding) => void;
}

export const SocialPane = memo(function SocialPane({ template, doc, assetUrls, logos, fontsRegistered, large, showZones, showGrid, onLayout }: PaneProps) {
  const binding = useSocialLayout(template, doc, assetUrls, logos, fontsRegistered);
  useEffect(() => onLayout(template.id, binding), [template.id, binding, onLayout]);
  const { width, height } = template.size;
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  const label = t.paneLabel(t.formatNames[template.format], template.title);
  return (
    <figure className={`social-pane${large ? " large" : ""}`} style={{ "--ratio": width / height } as CSSProperties} aria-label={label} data-testid={`social-pane-${template.id}`}>
      <div className="social-pane-frame">
        {binding.layout ? <LayoutCanvas binding={binding} label={label} /> : <div className="social-pane-loading t-meta">{t.loading}</div>}
        {showZones &&
          template.safeZones.map((z, i) => {
            const side = zoneSide(z, template.size);
            if (!side) return null;
            const px = Math.round(side === "top" || side === "bottom" ? z.height : z.width);
            return (
              <div
                key={i}
                className={`social-zone side-${side}`}
                style={{ left: pct(z.x, width), top: pct(z.y, height), width: pct(z.width, width), height: pct(z.height, height) }}
              >
                <span className="social-chip">{t.zoneChip(ZONE_NAMES[side], px)}</span>
              </div>
            );
          })}
        {showGrid && template.gridCrop && (
          <div
            className="social-grid"
            style={{
              left: pct(template.gridCrop.x, width),
              top: pct(template.gridCrop.y, height),
              width: pct(template.gridCrop.width, width),
              height: pct(template.gridCrop.height, height),
            }}
          >
            <span className="social-chip">{t.gridChip(Math.round(template.gridCrop.width), Math.round(template.gridCrop.height))}</span>
          </div>
        )}
      </div>
      <figcaption className="t-meta">{label}</figcaption>
    </figure>
  );
});

export interface PanesProps extends Omit<PaneProps, "template" | "doc" | "large"> {
  shown: readonly SocialTemplate[];
  primaryId: string;
  doc: PaneDoc;
  worlds: readonly ColorWorld[];
  all: boolean;
}

// The panes follow the typing a little behind the field, so every key shows at once. They take
// the document late in a render of their own: the view around them is not rendered again for it.
export const SocialPanes = memo(function SocialPanes({ shown, primaryId, doc, worlds, all, ...pane }: PanesProps) {
  const paneDoc = useDeferredValue(doc);
  const paneWorld = worldOf(paneDoc.colorOverrides, worlds);
  const shownKey = shown.map((x) => x.id).join("|");
  const docs = useMemo(() => {
    const map = new Map<string, PaneDoc>();
    for (const tpl of shown) {
      map.set(tpl.id, tpl.id === primaryId ? paneDoc : { texts: paneDoc.texts, images: paneDoc.images, colorOverrides: documentOverrides(tpl, paneWorld) });
    }
    return map;
    // `shown` is rebuilt on every render of the view; its ids say when it changed.
  }, [shownKey, primaryId, paneDoc, paneWorld]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className={`social-panes${all ? " all" : ""}`}>
      {shown.map((tpl) => {
        const d = docs.get(tpl.id);
        return d ? <SocialPane key={tpl.id} template={tpl} doc={d} large={!all} {...pane} /> : null;
      })}
    </div>
  );
});

export function FocalPicker({ url, focal, slot, onPick }: { url: string; focal: { x: number; y: number }; slot: string; onPick: (x: number, y: number) => void }) {
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  const left = natural ? (focal.x / natural.width) * 100 : 50;
  const top = natural ? (focal.y / natural.height) * 100 : 50;
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (!natural) return;
    const r = e.currentTarget.getBoundingClientRect();
    onPick(((e.clientX - r.left) / r.width) * natural.width, ((e.clientY - r.top) / r.height) * natural.height);
  };
  return (
    <div className="social-focal" onClick={onClick} data-testid={`social-focal-${slot}`}>
      <img src={url} alt={t.focalLabel(slotName(slot))} onLoad={(e) => setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })} />
      <span className="social-focal-marker" style={{ left: `${left}%`, top: `${top}%` }} aria-hidden />
    </div>
  );
}

export function SocialTools({ showZones, showGrid, anyGrid }: { showZones: boolean; showGrid: boolean; anyGrid: boolean }) {
  return (
    <div className="social-tools" role="toolbar" aria-label={t.viewTools}>
      <Button small aria-pressed={showZones} onClick={() => dispatchSocial({ type: "toggleZones" })} combo={viewKeyOf("safeZones")}>
        {t.showZones}
      </Button>
      <Button small aria-pressed={showGrid && anyGrid} disabled={!anyGrid} onClick={() => dispatchSocial({ type: "toggleGrid" })} combo={viewKeyOf("grid")}>
        {t.showGrid}
      </Button>
    </div>
  );
}
