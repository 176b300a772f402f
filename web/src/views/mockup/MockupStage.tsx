// The mockup view's stage: its toolbar, the rendered preview or the contact sheet, and the hints
// while there is nothing to show yet.
import { useEffect, useRef, type CSSProperties } from "react";
import { Button, EmptyState, Notice } from "../../components";
import type { ViewportBinding } from "../../hooks/useViewport";
import { viewKeyOf } from "../../model/viewActions";
import type { GarmentColor, MockupTemplate } from "../../store";
import { texts } from "../../texts";
import { dispatchMockup } from "./store";
import type { MockupPreview } from "./useMockupPreview";

const t = texts.mockup;

export function BitmapCanvas({ bitmap, label, testId, style }: { bitmap: ImageBitmap | null; label: string; testId?: string; style?: CSSProperties }) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !bitmap) return;
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
  }, [bitmap]);
  return <canvas ref={ref} className="mockup-canvas" role="img" aria-label={label} data-testid={testId} style={style} />;
}

export interface MockupStageProps {
  template: MockupTemplate | null;
  templatesPending: boolean;
  garment: GarmentColor | undefined;
  offered: readonly GarmentColor[];
  designName: string | null;
  contactSheet: boolean;
  preview: MockupPreview;
  viewport: ViewportBinding;
  lowOn: (g: GarmentColor) => boolean;
  onPick: () => void;
  onNextSurround: () => void;
  stageRef: (el: HTMLDivElement | null) => void;
}

export function MockupStage(p: MockupStageProps) {
  const { template, preview, viewport } = p;
  const canvasLabel = template && p.garment ? t.canvasLabel(template.title, p.garment.name, p.designName) : t.title;
  return (
    <div
      ref={p.stageRef}
      className="mockup-stage"
      tabIndex={0}
      role="region"
      aria-label={t.stageLabel}
      data-preferred-focus="preview"
      data-renderer-mode={preview.mode ?? ""}
      onKeyDown={viewport.onKeyDown}
      data-testid="mockup-stage"
    >
      <div className="mockup-tools" role="toolbar" aria-label={t.viewTools}>
        <Button small aria-pressed={p.contactSheet} onClick={() => dispatchMockup({ type: "toggleContact" })} combo={viewKeyOf("contactSheet")}>
          {t.contactSheet}
        </Button>
        <Button small onClick={p.onNextSurround} combo={viewKeyOf("surround")}>
          {t.nextSurround}
        </Button>
      </div>
      {!template ? (
        <EmptyState>{p.templatesPending ? t.loading : t.noTemplates}</EmptyState>
      ) : (
        <>
          {preview.renderError && <Notice kind="error" title={preview.renderError} role="alert" testId="mockup-render-error" />}
          {!p.designName && (
            <div className="mockup-hint">
              <span>{t.noMotifHint}</span>
              <Button variant="primary" onClick={p.onPick}>
                {t.pickMotif}
              </Button>
            </div>
          )}
          {p.contactSheet ? (
            <ul className="mockup-sheet" data-testid="mockup-sheet">
              {p.offered.map((g) => (
                <li key={g.id} className="mockup-tile">
                  {preview.contact[g.id] ? (
                    <BitmapCanvas bitmap={preview.contact[g.id]!} label={t.canvasLabel(template.title, g.name, p.designName)} />
                  ) : (
                    <span className="t-meta">{t.rendering}</span>
                  )}
                  <span className="t-meta">
                    {g.name}
                    {p.lowOn(g) && (
                      <span className="mockup-low">
                        <span aria-hidden> ⚠ </span>
                        {t.lowContrast}
                      </span>
                    )}
                  </span>
                </li>
              ))}
            </ul>
          ) : (
            <div
              className={`mockup-preview${viewport.dragging ? " dragging" : ""}`}
              aria-busy={preview.rendering}
              {...viewport.boxProps}
              onDoubleClick={() => viewport.dispatch({ type: "fit" })}
            >
              {preview.preview ? (
                <BitmapCanvas
                  bitmap={preview.preview}
                  label={canvasLabel}
                  testId="mockup-preview"
                  style={{ left: viewport.placed.x, top: viewport.placed.y, width: viewport.placed.width, height: viewport.placed.height }}
                />
              ) : preview.rendering ? (
                <div className="mockup-loading" role="status" data-testid="mockup-loading">
                  <span className="mockup-spinner" aria-hidden />
                  <span className="t-meta">{t.previewLoading}</span>
                </div>
              ) : null}
            </div>
          )}
        </>
      )}
    </div>
  );
}
