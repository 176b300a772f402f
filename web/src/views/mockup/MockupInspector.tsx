// The mockup view's inspector: the measurement, the motif, the placement, the backdrop, the output
// size, the project and the garment colours.
import { useNavigate } from "react-router";
import { Button, Checkbox, MmField, Notice, SegmentedControl, SelectField, SwatchPicker } from "../../components";
import { droppedFilesStore, type GarmentColor, type MockupTemplate, type PrintProfile, type ProjectInfo } from "../../store";
import { texts } from "../../texts";
import { parseMm, type Backdrop, type DesignAnalysis, type SizeKey } from "./model";
import { dispatchMockup, type MockupViewState } from "./store";

const t = texts.mockup;
const SIZE_KEYS: SizeKey[] = ["shop", "post", "story"];

type Row = { id: string; label: string; state: "ok" | "warn" | "open"; text: string };

export function measureRows(
  view: Pick<MockupViewState, "design" | "placement">,
  analysis: DesignAnalysis | null,
  area: { width: number; height: number } | null,
  lowNames: string[],
  noHoodie: boolean,
): Row[] {
  const m = t.measure;
  const { widthMm, offsetTopMm } = view.placement;
  const rows: Row[] = [];
  const openText = view.design ? m.measuring : m.noMotif;
  const aspect = analysis?.aspect ?? null;
  if (view.design && area) {
    const over = widthMm > area.width || offsetTopMm + (aspect ? widthMm / aspect : 0) > area.height;
    rows.push({ id: "width", label: m.width, state: over ? "warn" : "ok", text: over ? m.widthOver : m.widthOk(widthMm.toFixed(0), area.width.toFixed(0)) });
  } else rows.push({ id: "width", label: m.width, state: "open", text: openText });
  if (analysis) {
    const boxed = analysis.transparentShare < 0.01;
    rows.push({ id: "background", label: m.background, state: boxed ? "warn" : "ok", text: boxed ? m.noTransparency : m.transparent });
    rows.push({ id: "contrast", label: m.contrast, state: lowNames.length > 0 ? "warn" : "ok", text: lowNames.length > 0 ? m.contrastLow(lowNames.join(", ")) : m.contrastOk });
  } else {
    rows.push({ id: "background", label: m.background, state: "open", text: openText });
    rows.push({ id: "contrast", label: m.contrast, state: "open", text: openText });
  }
  if (noHoodie) rows.push({ id: "hoodie", label: m.hoodie, state: "warn", text: t.noHoodieRow });
  return rows;
}

export interface MockupInspectorProps {
  view: MockupViewState;
  rows: Row[];
  template: MockupTemplate | null;
  profile: PrintProfile | null;
  area: { width: number; height: number } | null;
  stageList: readonly Backdrop[];
  stageId: string;
  projects: readonly ProjectInfo[];
  projectId: string;
  views: readonly string[];
  offered: readonly GarmentColor[];
  colorId: string;
  garment: GarmentColor | undefined;
  onPick: () => void;
}

export function MockupInspector(p: MockupInspectorProps) {
  const navigate = useNavigate();
  const { view, area, profile, template } = p;
  const { design, placement } = view;
  const boxed = view.analysis !== null && view.analysis.transparentShare < 0.01 && !view.showAnyway;
  const place = (key: keyof typeof placement) => (v: number) => dispatchMockup({ type: "place", placement: { [key]: v } });
  return (
    <div className="mockup-inspector">
      <section aria-label={texts.common.labels.measurement} data-testid="mockup-measure">
        <ul className="mockup-rows">
          {p.rows.map((r) => (
            <li key={r.id} className={r.state}>
              <span className="t-label">{r.label}</span>
              <span>{r.text}</span>
            </li>
          ))}
        </ul>
        <p className="t-meta">{design ? t.measure.noteMotif : t.measure.noteEmpty}</p>
      </section>
      <section aria-label={t.motif}>
        <h3 className="t-label">{t.motif}</h3>
        {design && <p className="t-meta">{design.handle.name}</p>}
        {boxed && design && (
          <Notice
            kind="warn"
            title={t.boxWarning}
            actions={
              <>
                <Button
                  onClick={() => {
                    droppedFilesStore.getState().push([design.handle]);
                    navigate("/freistellen");
                  }}
                >
                  {t.cutout}
                </Button>
                <Button onClick={() => dispatchMockup({ type: "showAnyway" })}>{t.showAnyway}</Button>
              </>
            }
          />
        )}
        <Button onClick={p.onPick} data-testid="mockup-pick">
          {design ? t.pickOtherMotif : t.pickMotif}
        </Button>
      </section>
      {area && (
        <section aria-label={t.placement}>
          <h3 className="t-label">{t.placement}</h3>
          {profile && profile.widthPresets.length > 0 && (
            <SegmentedControl
              label={t.placement}
              value={profile.widthPresets.find((x) => Math.abs(x.widthMm - placement.widthMm) <= 0.5)?.id ?? ""}
              options={profile.widthPresets.map((x) => ({ value: x.id, label: x.label }))}
              onChange={(id) => {
                const preset = profile.widthPresets.find((x) => x.id === id);
                if (preset) place("widthMm")(preset.widthMm);
              }}
            />
          )}
          <MmField label={t.widthMm} value={placement.widthMm} parse={(x) => parseMm(x, 20, Math.round(area.width + 40))} onValue={place("widthMm")} testId="mockup-width" />
          <MmField label={t.offsetTop} value={placement.offsetTopMm} parse={(x) => parseMm(x, 0, Math.round(area.height))} onValue={place("offsetTopMm")} testId="mockup-top" />
          <MmField label={t.offsetCenter} value={placement.offsetCenterMm} parse={(x) => parseMm(x, -120, 120)} onValue={place("offsetCenterMm")} testId="mockup-center" />
          <p className="t-meta">{t.placementHelp}</p>
          <SelectField label={t.backdrop} value={p.stageId} onChange={(id) => dispatchMockup({ type: "stage", stageId: id })} options={p.stageList.map((s) => ({ value: s.id, label: s.label }))} />
          <SelectField
            label={t.outputSize}
            value={view.sizeKey}
            onChange={(v) => dispatchMockup({ type: "size", sizeKey: v as SizeKey })}
            options={SIZE_KEYS.map((k) => ({ value: k, label: t.sizes[k].option }))}
          />
          {p.projects.length > 0 && (
            <SelectField label={t.project} value={p.projectId} onChange={(id) => dispatchMockup({ type: "project", projectId: id })} options={p.projects.map((x) => ({ value: x.id, label: x.name }))} />
          )}
        </section>
      )}
      {template && (
        <section aria-label={t.color}>
          <h3 className="t-label">{t.color}</h3>
          {p.views.length > 1 && (
            <SegmentedControl
              label={t.view}
              value={view.viewSide}
              options={(["front", "back"] as const).map((v) => ({ value: v, label: t.views[v], disabled: !p.views.includes(v) }))}
              onChange={(v) => dispatchMockup({ type: "view", view: v })}
            />
          )}
          <SwatchPicker
            label={t.swatches}
            value={p.colorId}
            onChange={(id) => dispatchMockup({ type: "color", colorId: id })}
            swatches={p.offered.map((g) => ({ id: g.id, name: g.name, color: g.hex, checkColor: g.textOnGarment }))}
          />
          {p.garment && (
            <p className="t-meta">
              {p.garment.name}
              {p.garment.providerColorName ? t.providerColor(p.garment.providerColorName) : ""}
            </p>
          )}
          <fieldset className="mockup-export-colors">
            <legend className="t-label">{t.forExport}</legend>
            {p.offered.map((g) => (
              <Checkbox
                key={g.id}
                label={g.name}
                checked={view.exportColorIds.includes(g.id)}
                testId={`mockup-export-${g.id}`}
                onChange={(on) => dispatchMockup({ type: "exportColor", colorId: g.id, on })}
              />
            ))}
          </fieldset>
        </section>
      )}
    </div>
  );
}
