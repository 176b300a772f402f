// The social view's inspector: the measurement of the primary template, its content, the project,
// the colour world and the export format.
import { useNavigate } from "react-router";
import { useStore } from "zustand";
import type { StoreApi } from "zustand/vanilla";
import { Button, Notice, SegmentedControl, SelectField, TextField, Verdict } from "../../components";
import type { ProjectInfo, SocialTemplate } from "../../store";
import { texts } from "../../texts";
import type { SocialDocumentData, SocialLayout } from "./layout";
import type { SocialLayoutBinding } from "./useSocialLayout";
import { distinctSlots, extraWarnings, measureRows, slotName, warningText, type ColorWorld } from "./model";
import { FocalPicker } from "./SocialPane";

const t = texts.social;
const MAX_TEXT = 160;

export interface SocialInspectorProps {
  primary: SocialTemplate | null;
  doc: SocialDocumentData | null;
  // The panes' layouts by template; the inspector measures the primary one.
  layouts: StoreApi<Record<string, SocialLayoutBinding>>;
  saved: boolean;
  assetUrls: Record<string, string>;
  projects: readonly ProjectInfo[];
  projectId: string;
  worlds: readonly ColorWorld[];
  world: ColorWorld | null;
  onEdit: (change: (doc: SocialDocumentData) => SocialDocumentData) => void;
  onPickImage: (slot: string) => void;
  onProject: (projectId: string) => void;
  onWorld: (world: ColorWorld) => void;
}

function Measurement({ primary, layout }: { primary: SocialTemplate; layout: SocialLayout }) {
  return (
    <section aria-label={texts.common.labels.measurement} data-testid="social-measure">
      {layout.warnings.length > 0 ? (
        <Verdict kind="warn" word={t.verdictHints} count={t.hints(layout.warnings.length)} />
      ) : (
        <Verdict kind="ok" word={t.verdictReady} count={t.allGreen} />
      )}
      <ul className="social-rows">
        {measureRows(layout, primary.format).map((row) => (
          <li key={row.id} className={row.ok ? "ok" : "warn"}>
            <span className="t-label">{row.label}</span>
            {row.lines.map((line, i) => (
              <span key={i} className="social-row-value">
                {line}
              </span>
            ))}
          </li>
        ))}
        {extraWarnings(layout).map((w, i) => (
          <li key={`w${i}`} className="warn">
            {warningText(w, primary.format)}
          </li>
        ))}
      </ul>
      {layout.warnings.length > 0 && <p className="t-meta">{t.exportAnyway}</p>}
    </section>
  );
}

export function SocialInspector(p: SocialInspectorProps) {
  const navigate = useNavigate();
  const { primary, doc, onEdit } = p;
  const layout = useStore(p.layouts, (m) => (primary ? (m[primary.id]?.layout ?? null) : null));
  if (!primary || !doc) return <p className="t-meta">{t.noMeasure}</p>;
  const missingFont = layout?.warnings.find((w) => w.kind === "fontMissing");
  return (
    <div className="social-inspector">
      {missingFont && missingFont.kind === "fontMissing" && (
        <Notice kind="error" title={t.fontMissingTitle(missingFont.family)} actions={<Button onClick={() => navigate("/programme")}>{t.installFonts}</Button>}>
          {t.fontMissingText}
        </Notice>
      )}
      {layout && <Measurement primary={primary} layout={layout} />}
      <section aria-labelledby="social-content-head">
        <h3 className="t-label" id="social-content-head">
          {t.content} {p.saved && <span className="social-saved" role="status">{t.saved}</span>}
        </h3>
        {distinctSlots(primary, "text").map((slot) => {
          const layer = primary.layers.find((l) => l.type === "text" && l.slot === slot);
          const fallback = layer && layer.type === "text" ? layer.defaultText : "";
          return (
            <TextField
              key={slot}
              label={slotName(slot)}
              value={doc.texts[slot] ?? fallback}
              testId={`social-text-${slot}`}
              onChange={(text) => onEdit((d) => ({ ...d, texts: { ...d.texts, [slot]: text.slice(0, MAX_TEXT) } }))}
            />
          );
        })}
        {distinctSlots(primary, "image").map((slot) => {
          const required = primary.layers.some((l) => l.type === "image" && l.slot === slot && l.required);
          const ref = doc.images[slot] ?? null;
          const url = ref ? p.assetUrls[ref.relPath] : undefined;
          return (
            <div key={slot} className="social-image-slot">
              <span className="t-label">
                {slotName(slot)}
                {required ? t.required : ""}
              </span>
              {ref && url && (
                <>
                  <FocalPicker
                    url={url}
                    focal={ref.focal}
                    slot={slot}
                    onPick={(x, y) => onEdit((d) => ({ ...d, images: { ...d.images, [slot]: { ...ref, focal: { x, y } } } }))}
                  />
                  <p className="t-meta">{t.focalHelp}</p>
                </>
              )}
              <div className="social-slot-actions">
                <Button small onClick={() => p.onPickImage(slot)} data-testid={`social-pick-${slot}`}>
                  {ref ? t.pickOtherImage : t.pickImage}
                </Button>
                {ref && (
                  <Button small onClick={() => onEdit((d) => ({ ...d, images: { ...d.images, [slot]: null } }))}>
                    {t.removeImage}
                  </Button>
                )}
              </div>
            </div>
          );
        })}
        {p.projects.length > 0 ? (
          <SelectField label={t.project} value={p.projectId} onChange={p.onProject} options={p.projects.map((x) => ({ value: x.id, label: x.name }))} />
        ) : (
          <p className="t-meta">{t.noProject}</p>
        )}
      </section>
      {p.worlds.length > 0 && (
        <section aria-label={t.world}>
          <h3 className="t-label">{t.world}</h3>
          <SegmentedControl
            label={t.worldLabel}
            value={p.world?.id ?? ""}
            options={p.worlds.map((w) => ({ value: w.id, label: w.name }))}
            onChange={(id) => {
              const w = p.worlds.find((x) => x.id === id);
              if (w) p.onWorld(w);
            }}
          />
          <p className="t-meta">{t.worldHelp}</p>
        </section>
      )}
      <section aria-label={t.exportHeading}>
        <h3 className="t-label">{t.exportHeading}</h3>
        <SegmentedControl
          label={t.exportFormatLabel}
          value={doc.exportFormat}
          options={[
            { value: "png", label: "PNG" },
            { value: "jpeg", label: "JPEG" },
          ]}
          onChange={(v) => onEdit((d) => ({ ...d, exportFormat: v }))}
        />
        <p className="t-meta">{t.exportFormatHelp}</p>
      </section>
    </div>
  );
}
