// The inspector's garment and size inputs. The two millimetre fields keep the user's text
// while they have the focus and show the value, one decimal with a comma, otherwise.
import { MmField, SegmentedControl, Slider, SwatchPicker } from "../../components";
import type { PrintProfile } from "../../store";
import { texts } from "../../texts";
import { formatFixed } from "../../texts/format";
import { parseOffsetMm, parseWidthMm } from "./geometry";
import type { PrintCheckModel } from "./usePrintCheck";

const t = texts.print.view;
const mm0 = (x: number) => formatFixed(x, 0);
const mm1 = (x: number) => formatFixed(x, 1);

export function GarmentSection({ m }: { m: PrintCheckModel }) {
  const { garment, garments, dispatch } = m;
  return (
    <section aria-label={t.garment}>
      <h3 className="t-label">{t.garment}</h3>
      <SwatchPicker
        label={t.garmentLabel}
        value={garment?.id ?? null}
        onChange={(id) => dispatch({ type: "garment", id })}
        swatches={garments.map((g) => ({ id: g.id, name: g.name, color: g.hex, checkColor: g.textOnGarment }))}
      />
      {garment && (
        <p className="t-meta">
          {garment.name}
          {garment.providerColorName ? t.providerColor(garment.providerColorName) : ""}
        </p>
      )}
    </section>
  );
}

export function SizeSection({ m, profile }: { m: PrintCheckModel; profile: PrintProfile }) {
  const { widthMm, areaMm, report, dispatch } = m;
  const setWidth = (mm: number) => dispatch({ type: "width", mm });
  const dpi = report ? Math.round(report.placement.effectiveDpi) : null;
  return (
    <section aria-label={t.size}>
      <h3 className="t-label">{t.size}</h3>
      <MmField label={t.width} value={widthMm} testId="print-width" parse={(x) => parseWidthMm(x, areaMm.width)} onValue={setWidth} />
      <p className={dpi !== null && dpi < profile.targetDpi - 0.5 ? "print-dpi warn" : "print-dpi"} data-testid="print-dpi">
        {dpi === null ? texts.common.none : t.dpiAtWidth(mm0(widthMm), String(dpi))}
      </p>
      {m.printsSmaller && (
        <p className="print-dpi warn" data-testid="print-printed-width">
          {t.printedWidth(mm1(m.printedWidthMm), mm0(widthMm))}
        </p>
      )}
      <Slider
        label={t.widthSlider}
        min={20}
        max={Math.round(areaMm.width)}
        step={1}
        value={Math.round(widthMm)}
        valueText={t.widthValue(mm0(widthMm))}
        onChange={setWidth}
      />
      {report && report.placement.maxWidthMmAtTargetDpi > 0 && (
        <p className="t-meta">{t.maxAtTarget(String(Math.floor(report.placement.maxWidthMmAtTargetDpi)))}</p>
      )}
      {profile.widthPresets.length > 0 && (
        <SegmentedControl
          label={t.placement}
          value={profile.widthPresets.find((p) => Math.abs(p.widthMm - widthMm) <= 0.5)?.id ?? ""}
          options={profile.widthPresets.map((p) => ({ value: p.id, label: p.label }))}
          onChange={(id) => {
            const p = profile.widthPresets.find((x) => x.id === id);
            if (p) setWidth(p.widthMm);
          }}
        />
      )}
      <SegmentedControl
        label={t.technique}
        value={m.technique}
        options={profile.techniques.map((x) => ({ value: x, label: t.techniques[x] }))}
        onChange={(technique) => dispatch({ type: "technique", technique })}
      />
      <p className="t-meta">{t.techniqueHelp}</p>
      <MmField
        label={t.offsetTop}
        value={m.offsetTopMm}
        testId="print-offset"
        parse={(x) => parseOffsetMm(x, areaMm.height)}
        onValue={(mm) => dispatch({ type: "offsetTop", mm })}
      />
    </section>
  );
}
