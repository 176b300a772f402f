// The preview region: the empty view, the analysis error, the toolbar and the preview surface.
// Each tool is one row of `previewTools`; its key stands in the action table, which the toolbar
// chips, the shortcut help and the keyboard handler read.
import { Contrast, Pipette } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router";
import { Button, IconButton, Notice } from "../../components";
import { useViewport, type ViewportBinding } from "../../hooks/useViewport";
import { describeError } from "../../model/errors";
import { realSizeScale } from "../../model/viewport";
import { viewKeyOf, type ViewActionId } from "../../model/viewActions";
import { invalidate, resolveWorld, settingsActions, useViewActions, type AppError, type MeasureColor, type SurroundTone } from "../../store";
import { texts } from "../../texts";
import { formatFixed } from "../../texts/format";
import { PRINT_LAYOUT } from "./geometry";
import { PrintPreview } from "./PrintPreview";
import type { PrintCheckModel } from "./usePrintCheck";

const t = texts.print.view;
const SURROUNDS: SurroundTone[] = ["light", "mid", "dark"];
const MEASURES: MeasureColor[] = ["cyan", "magenta", "ink", "paper"];
const mm0 = (x: number) => formatFixed(x, 0);
const mm1 = (x: number) => formatFixed(x, 1);

export function surroundOf(ui: PrintCheckModel["ui"]): SurroundTone {
  const world = ui ? resolveWorld(ui) : "paper";
  return ui?.surround?.[world] ?? (world === "paper" ? "light" : "dark");
}

interface Tool {
  id: ViewActionId;
  label: string;
  // The two cycling tools carry their state in a long label: as icons the toolbar stays one row.
  icon?: typeof Contrast;
  run: () => void;
  pressed?: boolean;
  disabled?: boolean;
}

function previewTools(m: PrintCheckModel, viewport: ViewportBinding): Tool[] {
  const { ui, s, dispatch, report, profile } = m;
  const surround = surroundOf(ui);
  const measure: MeasureColor = ui?.measureColor ?? "cyan";
  const saveUi = (patch: Parameters<typeof settingsActions.updateUi>[0]) => {
    settingsActions.updateUi(patch).catch(() => invalidate("settings_get"));
  };
  const world = ui ? resolveWorld(ui) : "paper";
  const hasSafe = profile?.safeAreaMm != null;
  return [
    { id: "fit", label: t.fit, run: () => viewport.dispatch({ type: "fit" }) },
    {
      id: "actualPercent",
      label: t.actual,
      disabled: !report,
      run: () => report && viewport.dispatch({ type: "scale", scale: m.motif ? m.motif.width / m.widthMm : 1 }),
    },
    { id: "realSize", label: t.realSize, run: () => viewport.dispatch({ type: "scale", scale: realSizeScale(ui?.calibrationPxPerMm) }) },
    {
      id: "surround",
      label: t.surround(t.surroundWords[surround]),
      icon: Contrast,
      run: () => {
        const next = SURROUNDS[(SURROUNDS.indexOf(surround) + 1) % SURROUNDS.length] ?? "light";
        saveUi({ surround: { ...(ui?.surround ?? { paper: "light", ink: "dark" }), [world]: next } });
      },
    },
    { id: "grid", label: t.grid, pressed: s.layers.grid, run: () => dispatch({ type: "toggleLayer", layer: "grid" }) },
    { id: "safeZones", label: t.safe, pressed: s.layers.safe && hasSafe, disabled: !hasSafe, run: () => dispatch({ type: "toggleLayer", layer: "safe" }) },
    { id: "marks", label: t.marks, pressed: s.layers.marks, run: () => dispatch({ type: "toggleLayer", layer: "marks" }) },
    {
      id: "measureColor",
      label: t.measure(t.measureNames[measure]),
      icon: Pipette,
      run: () => saveUi({ measureColor: MEASURES[(MEASURES.indexOf(measure) + 1) % MEASURES.length] ?? "cyan" }),
    },
  ];
}

// Only what lies in the file is worded as a file that cannot be opened; a refused request
// field or an internal fault is the check's own failure.
const FILE_FAULTS: ReadonlySet<AppError["kind"]> = new Set(["unsupportedFormat", "imageDecode", "imageTooLarge", "io", "permissionDenied", "notFound"]);

export function analysisErrorTitle(error: AppError, name: string): string {
  if (error.kind === "unsupportedFormat") return t.unsupported(name, error.format.toUpperCase());
  const text = describeError(error).text;
  const fileFault = FILE_FAULTS.has(error.kind) || (error.kind === "invalidInput" && error.field === "handleId");
  return fileFault ? t.cannotOpen(name, text) : t.checkFailed(text);
}

export function PreviewPane({ m }: { m: PrintCheckModel }) {
  const { s, dispatch, report } = m;
  const file = s.file;
  const viewport = useViewport({ width: m.areaMm.width, height: m.areaMm.height }, { ...PRINT_LAYOUT, state: { view: s.view, setView: (view) => dispatch({ type: "view", view }) } });
  const [surface, setSurface] = useState<HTMLDivElement | null>(null);
  const tools = file ? previewTools(m, viewport) : [];
  useViewActions(surface, Object.fromEntries(tools.filter((x) => !x.disabled).map((x) => [x.id, x.run])));
  if (!file)
    return (
      <div className="print-empty">
        <h3 className="t-section">{t.dropHere}</h3>
        <div className="print-empty-actions">
          <Button variant="primary" combo="mod+o" onClick={m.pick}>
            {t.chooseFile}
          </Button>
          <span>
            {t.or} <Link to="/bibliothek">{t.fromLibrary}</Link>
          </span>
        </div>
      </div>
    );
  const error = m.analysisError;
  const label = report
    ? t.previewLabel(file.name, mm1(m.printedWidthMm), mm1(m.plannedHeightMm * (m.printedWidthMm / m.widthMm)), mm0(m.areaMm.width), mm0(m.areaMm.height))
    : t.areaLabel(mm0(m.areaMm.width), mm0(m.areaMm.height));
  return (
    <div className="print-preview-wrap" ref={setSurface}>
      {error && (
        <Notice
          kind="error"
          title={analysisErrorTitle(error, file.name)}
          testId="print-analysis-error"
          actions={
            <>
              <Button onClick={m.pick}>{t.chooseFile}</Button>
              <Button onClick={() => dispatch({ type: "removeFile" })}>{texts.common.cancel}</Button>
            </>
          }
        >
          {describeError(error).safe}
        </Notice>
      )}
      {m.ready && m.profile && (
        <>
          <div className="print-tools" role="toolbar" aria-label={t.tools}>
            {tools.map((tool) =>
              tool.icon ? (
                <IconButton key={tool.id} icon={tool.icon} label={tool.label} combo={viewKeyOf(tool.id)} onClick={tool.run} className={`print-tool-${viewKeyOf(tool.id)}`} />
              ) : (
                <Button key={tool.id} small combo={viewKeyOf(tool.id)} onClick={tool.run} disabled={tool.disabled} aria-pressed={tool.pressed}>
                  {tool.label}
                </Button>
              ),
            )}
          </div>
          <div
            {...viewport.boxProps}
            className={`print-preview${viewport.dragging ? " dragging" : ""}`}
            role="img"
            tabIndex={0}
            aria-label={label}
            data-preferred-focus="preview"
            data-testid="print-preview"
            onKeyDown={viewport.onKeyDown}
          >
            <PrintPreview
              width={viewport.box.width}
              height={viewport.box.height}
              profile={m.profile}
              garmentHex={m.garment?.hex ?? "#000000"}
              file={file}
              report={report}
              view={s.view}
              widthMm={m.printedWidthMm}
              heightMm={m.plannedHeightMm * (m.printedWidthMm / m.widthMm)}
              offsetTopMm={m.offsetTopMm}
              showGrid={s.layers.grid}
              showSafe={s.layers.safe}
              showMarks={s.layers.marks}
            />
          </div>
        </>
      )}
    </div>
  );
}
