// The cutout's inspector: the method with its settings and the run, and the measurement of the
// result.
import type { ReactNode } from "react";
import { Button, Checkbox, Notice, SegmentedControl, SelectField, Slider } from "../../components";
import { installDialogStore } from "../../store/installDialog";
import type { BgRemoveMethod, ColorKeySample, PrintReport } from "../../store";
import { texts } from "../../texts";
import { formatBytes, formatPercent } from "../../texts/format";
import { semiOverLimit, softEdgeText } from "./model";

const t = texts.cutout;

export interface ModelInfo {
  id: string;
  installed: boolean;
  size: number;
  notice: string | null;
}

export interface CutoutMethodProps {
  method: BgRemoveMethod["kind"];
  onMethod: (m: BgRemoveMethod["kind"]) => void;
  tolerance: number;
  onTolerance: (v: number) => void;
  sample: ColorKeySample;
  onSample: (s: ColorKeySample) => void;
  model: ModelInfo | null;
  modelFeature: boolean;
  refineEdges: boolean;
  onRefineEdges: (on: boolean) => void;
  runLabel: string;
  hasResult: boolean;
  running: boolean;
  canRun: boolean;
  onRun: () => void;
  error: ReactNode;
}

export function CutoutMethod(p: CutoutMethodProps) {
  return (
    <section aria-label={t.method}>
      <SegmentedControl
        label={t.method}
        value={p.method}
        onChange={p.onMethod}
        options={[
          { value: "colorKey", label: t.methods.colorKey },
          { value: "model", label: t.methods.model },
        ]}
      />
      <p className="t-meta">{t.methodHelp[p.method]}</p>
      {p.method === "colorKey" ? (
        <>
          <label className="cutout-field">
            <span className="t-label">{t.tolerance(p.tolerance)}</span>
            <Slider label={t.tolerance(p.tolerance)} value={p.tolerance} min={0} max={100} step={1} onChange={p.onTolerance} valueText={t.toleranceValue(p.tolerance)} />
          </label>
          <SelectField
            label={t.sample}
            value={p.sample}
            onChange={(v) => p.onSample(v as ColorKeySample)}
            options={[
              { value: "corners", label: t.samples.corners },
              { value: "border", label: t.samples.border },
            ]}
          />
        </>
      ) : (
        <>
          {!p.model?.installed &&
            (p.modelFeature ? (
              <Notice
                kind="info"
                title={t.modelNeeded(formatBytes(p.model?.size ?? 0))}
                testId="cutout-model-notice"
                actions={
                  <Button variant="primary" onClick={() => p.model && installDialogStore.getState().open({ programId: p.model.id, modelId: p.model.id })}>
                    {t.loadModel}
                  </Button>
                }
              >
                {p.model?.notice ?? undefined}
              </Notice>
            ) : (
              <Notice kind="warn" title={t.noModels} testId="cutout-model-notice" />
            ))}
          <Checkbox label={t.refineEdges} checked={p.refineEdges} onChange={p.onRefineEdges} />
          <p className="t-meta">{t.refineHelp}</p>
        </>
      )}
      <Button variant={p.hasResult ? "default" : "primary"} disabled={!p.canRun} onClick={p.onRun} data-testid="cutout-run">
        {p.runLabel}
      </Button>
      <p className="t-meta" role="status" data-testid="cutout-stage">
        {p.running ? p.runLabel : ""}
      </p>
      {p.error}
    </section>
  );
}

export function CutoutMeasure({ measure, semiShare, warnShare, pixels, done, children }: { measure: PrintReport | null; semiShare: number; warnShare: number; pixels: string | null; done: boolean; children?: ReactNode }) {
  return (
    <section aria-label={t.measurement} data-testid="cutout-measure">
      <h3 className="t-label">{t.measurement}</h3>
      {measure ? (
        <>
          <dl className="cutout-facts">
            <dt>{t.semi}</dt>
            <dd className="data">{formatPercent(semiShare, 1)}</dd>
            <dt>{t.softEdge}</dt>
            <dd className="data">{softEdgeText(measure.placement.effectiveDpi)}</dd>
            <dt>{t.size}</dt>
            <dd className="data">{pixels}</dd>
          </dl>
          <p data-testid="cutout-semi-verdict">{semiOverLimit(semiShare, warnShare) ? t.overLimit(formatPercent(warnShare, 1)) : t.clean}</p>
        </>
      ) : (
        <p className="t-meta">{t.nothingMeasured}</p>
      )}
      {done && <p>{t.doneHint}</p>}
      {children}
    </section>
  );
}
