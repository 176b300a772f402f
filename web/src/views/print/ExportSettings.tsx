// The collapsible export settings. The destination lists the first eight projects before the
// library, the source's folder and the save dialog.
import { Checkbox, SegmentedControl, SelectField } from "../../components";
import type { PrintExportOptions } from "../../store";
import { texts } from "../../texts";
import { formatFixed } from "../../texts/format";
import type { Destination, OptionsPatch } from "./session";
import type { PrintCheckModel } from "./usePrintCheck";

const t = texts.print.view;
const MAX_PROJECTS = 8;
type Semi = PrintExportOptions["fixes"]["semiTransparency"];

function destinationValue(d: Destination): string {
  return d.kind === "project" ? `project:${d.projectId}` : d.kind;
}

function destinationOf(value: string): Destination {
  if (value.startsWith("project:")) return { kind: "project", projectId: value.slice("project:".length) };
  return { kind: value as "library" | "besideSource" | "dialog" };
}

export function ExportSettings({ m }: { m: PrintCheckModel }) {
  const { s, dispatch } = m;
  const o = s.options;
  const set = (patch: OptionsPatch) => dispatch({ type: "options", patch });
  const projects = m.projectList.slice(0, MAX_PROJECTS).map((p) => ({ value: `project:${p.id}`, label: t.destProject(p.name) }));
  return (
    <section>
      <button type="button" className="print-section-toggle" aria-expanded={s.exportOpen} onClick={() => dispatch({ type: "toggleExportSection" })}>
        {t.exportSection}
      </button>
      {s.exportOpen && (
        <div className="print-export-settings">
          <SegmentedControl
            label={t.exportMode}
            value={o.mode}
            options={[
              { value: "trimmed", label: t.modeTrimmed },
              { value: "fullArea", label: t.modeFull },
            ]}
            onChange={(mode) => set({ mode })}
          />
          <p className="t-meta">{t.modeHelp}</p>
          <h4 className="t-label">{t.corrections}</h4>
          <Checkbox label={t.cleanGhost} checked={o.fixes.cleanGhostPixels} onChange={(v) => set({ fixes: { cleanGhostPixels: v } })} />
          <SelectField
            label={t.semi}
            value={o.fixes.semiTransparency}
            options={(["keep", "threshold", "blendWithGarment", "halftone"] as const).map((v) => ({ value: v, label: t.semiOptions[v], disabled: v === "halftone" }))}
            onChange={(v) => set({ fixes: { semiTransparency: v as Semi } })}
          />
          <Checkbox label={t.nearBlack} checked={o.fixes.nearBlackToPureBlack} onChange={(v) => set({ fixes: { nearBlackToPureBlack: v } })} />
          <SegmentedControl
            label={t.colorProfile}
            value={o.colorProfile}
            options={[
              { value: "adobeRgb", label: "Adobe RGB" },
              { value: "srgb", label: "sRGB" },
            ]}
            onChange={(colorProfile) => set({ colorProfile })}
          />
          <Checkbox label={t.placementJson} checked={o.writePlacementJson} onChange={(v) => set({ writePlacementJson: v })} />
          <Checkbox label={t.allowUpscale} checked={o.allowUpscale} onChange={(v) => set({ allowUpscale: v })} />
          <SelectField
            label={t.destination}
            value={destinationValue(o.destination)}
            testId="print-destination"
            options={[
              ...projects,
              { value: "library", label: t.destLibrary },
              { value: "besideSource", label: t.destBeside },
              { value: "dialog", label: t.destDialog },
            ]}
            onChange={(v) => dispatch({ type: "destination", destination: destinationOf(v) })}
          />
          <p className="t-meta data">{t.plannedWidth(formatFixed(m.widthMm, 0))}</p>
        </div>
      )}
    </section>
  );
}
