// The print check: one image placed to scale on a print area, the core's report folded into rows,
// and an export guarded against files with errors.
import "./print.css";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type WheelEvent } from "react";
import { Link } from "react-router";
import {
  Button,
  Checkbox,
  Dialog,
  EmptyState,
  Notice,
  SegmentedControl,
  SelectField,
  Slider,
  StageLayout,
  SwatchPicker,
  TextField,
  Verdict,
} from "../../components";
import { useDebounced } from "../../hooks/useDebounced";
import { useElementSize } from "../../hooks/useElementSize";
import { describeError, isAppError } from "../../model/errors";
import { resolveWorld } from "../../shell/uiPreferences";
import { useDroppedFile, useOpenFileRequest } from "../../shell/useHandedOverFiles";
import {
  invalidate,
  printActions,
  settingsActions,
  toastStore,
  useCommand,
  useSettings,
  watchJob,
  type AppError,
  type FileHandleInfo,
  type GarmentColor,
  type MeasureColor,
  type PrintExportOptions,
  type PrintExportResult,
  type PrintExportStage,
  type PrintProfile,
  type PrintReport,
  type PrintTechnique,
  type SurroundTone,
} from "../../store";
import { texts } from "../../texts";
import { formatBytes, formatFixed, truncatePath } from "../../texts/format";
import { OutputBar, type OutputState, type SummaryItem } from "../output/OutputBar";
import { FIT_VIEW, parseOffsetMm, parseWidthMm, zoomAbout, previewCentre, fitScale, type ViewTransform } from "./geometry";
import { PrintPreview } from "./PrintPreview";
import {
  applyChosenFixes,
  buildReportChecks,
  exportPixelSize,
  findingText,
  sortChecks,
  summarizeChecks,
  type PrintFinding,
  type PrintFix,
  type ReportCheck,
} from "../../model/printRules";

const t = texts.print.view;
const STAGES: PrintExportStage[] = ["decode", "analyze", "fix", "resample", "colorConvert", "encode", "verify"];
const DEFAULT_WIDTH_MM = 280;
const WIDTH_DELAY_MS = 160;
const PAN_STEP = 48;
const SURROUNDS: SurroundTone[] = ["light", "mid", "dark"];
const MEASURES: MeasureColor[] = ["cyan", "magenta", "ink", "paper"];

type ExportState =
  | { kind: "idle" }
  | { kind: "running"; stage: number }
  | { kind: "done"; result: PrintExportResult }
  | { kind: "error"; error: AppError };

const INITIAL_OPTIONS: PrintExportOptions = {
  mode: "trimmed",
  plannedWidthMm: DEFAULT_WIDTH_MM,
  offsetTopMm: 0,
  offsetCenterMm: 0,
  allowUpscale: false,
  colorProfile: "adobeRgb",
  fixes: { cleanGhostPixels: true, semiTransparency: "keep", nearBlackToPureBlack: false },
  writePlacementJson: true,
  destination: { kind: "dialog" },
};

const mm1 = (x: number) => formatFixed(x, 1);
const mm0 = (x: number) => formatFixed(x, 0);

// A hand-over may hold several files; an image is preferred over, say, a PDF beside it.
export function pickHandedOver(handles: readonly FileHandleInfo[]): FileHandleInfo | null {
  return handles.find((h) => h.url !== null || h.mime.startsWith("image/")) ?? handles[0] ?? null;
}

export function ForceDialog({ open, errors, onCancel, onConfirm }: { open: boolean; errors: number; onCancel: () => void; onConfirm: () => void }) {
  return (
    <Dialog
      open={open}
      title={t.forceTitle}
      onClose={onCancel}
      testId="print-force-dialog"
      footer={
        <>
          <Button onClick={onCancel}>{texts.common.cancel}</Button>
          <Button variant="danger" onClick={onConfirm}>
            {t.forceConfirm}
          </Button>
        </>
      }
    >
      <p>{t.forceText(errors)}</p>
    </Dialog>
  );
}

function verdictOf(hasFile: boolean, loading: boolean, report: PrintReport | undefined, checks: ReportCheck[]) {
  if (!hasFile) return <Verdict kind="open" word={t.noFile} />;
  if (loading || !report) return <Verdict kind="open" word={t.measuring} count={texts.common.none} />;
  const s = summarizeChecks(checks);
  if (s.verdict === "ok") return <Verdict kind="ok" word={t.verdictOk} count={t.satisfied(s.satisfied)} />;
  const count = t.counts(s.warnings, s.errors) + (s.unchecked > 0 ? t.unchecked(s.unchecked) : "");
  return <Verdict kind={s.verdict === "error" ? "error" : "warn"} word={s.verdict === "error" ? t.verdictError : t.verdictWarning} count={count} />;
}

const STATE_GLYPH: Record<ReportCheck["state"], string> = { error: "✕", warning: "!", info: "i", ok: "✓", open: "○" };

function ReportRow({
  check,
  open,
  onToggle,
  chosen,
  onFix,
  sourceUrl,
}: {
  check: ReportCheck;
  open: boolean;
  onToggle: () => void;
  chosen: ReadonlySet<PrintFix>;
  onFix: (f: PrintFinding) => void;
  sourceUrl: string | null;
}) {
  return (
    <li className={`print-row print-row-${check.state}`} data-check={check.id}>
      <button type="button" className="print-row-head" aria-expanded={open} onClick={onToggle} data-row-head={check.id}>
        <span className="print-row-glyph" aria-hidden>
          {STATE_GLYPH[check.state]}
        </span>
        <span className="visually-hidden">{t.stateWords[check.state]}</span>
        <span className={check.state === "ok" ? "print-row-title muted" : "print-row-title"}>{check.title}</span>
        <span className="print-row-measure data">
          {check.state === "open" ? t.notChecked : check.measured} ({check.limit})
        </span>
      </button>
      {open && (
        <div className="print-row-body">
          {check.notCheckedWhy ? <p>{check.notCheckedWhy}</p> : check.findings.length === 0 ? <p>{t.fulfilled}</p> : null}
          {check.findings.map((f, i) => {
            const ft = findingText(f);
            return (
              <div key={`${f.ruleId}-${i}`} className="print-finding">
                <strong>{ft.title}</strong>
                <p>{ft.detail}</p>
                {f.fix !== null &&
                  (chosen.has(f.fix) ? (
                    <span className="t-meta">{t.fixWillApply}</span>
                  ) : (
                    <Button small onClick={() => onFix(f)}>
                      {t.fix}
                    </Button>
                  ))}
              </div>
            );
          })}
          {sourceUrl && <p className="t-meta">{t.source(sourceUrl)}</p>}
        </div>
      )}
    </li>
  );
}

export default function PrintCheck() {
  const profiles = useCommand("print_profiles_list", { staleTime: 60_000 });
  const brand = useCommand("brand_get", { staleTime: 60_000 });
  const settings = useSettings();
  const ui = settings.data?.ui;

  const [file, setFile] = useState<FileHandleInfo | null>(null);
  const [profileId, setProfileId] = useState("");
  const [garmentId, setGarmentId] = useState("schwarz");
  const [technique, setTechnique] = useState<PrintTechnique>("dtg");
  const [widthOverride, setWidthOverride] = useState<number | null>(null);
  const [offsetTopOverride, setOffsetTopOverride] = useState<number | null>(null);
  const [options, setOptions] = useState<PrintExportOptions>(INITIAL_OPTIONS);
  const [view, setView] = useState<ViewTransform>(FIT_VIEW);
  const [showGrid, setShowGrid] = useState(false);
  const [showSafe, setShowSafe] = useState(true);
  const [showMarks, setShowMarks] = useState(true);
  const [exportState, setExportState] = useState<ExportState>({ kind: "idle" });
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [chosenFixes, setChosenFixes] = useState<ReadonlySet<PrintFix>>(new Set());
  const [forceOpen, setForceOpen] = useState(false);
  const [okOpen, setOkOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [previewEl, setPreviewEl] = useState<HTMLDivElement | null>(null);
  const size = useElementSize(previewEl);
  const drag = useRef<{ x: number; y: number; panX: number; panY: number } | null>(null);
  const [dragging, setDragging] = useState(false);

  const profileList = profiles.data ?? [];
  const profile: PrintProfile | undefined = profileList.find((p) => p.id === profileId) ?? profileList[0];
  const garments = brand.data?.garmentColors ?? [];
  const garment: GarmentColor | undefined = garments.find((g) => g.id === garmentId) ?? garments[0];
  const widthMm = widthOverride ?? profile?.defaultWidthMm ?? DEFAULT_WIDTH_MM;
  const delayedWidth = useDebounced(widthMm, WIDTH_DELAY_MS);

  useEffect(() => {
    if (profileId === "" && profileList[0]) setProfileId(profileList[0].id);
  }, [profileId, profileList]);

  const analysis = useCommand(
    "printcheck_analyze",
    {
      req: {
        handleId: file?.id ?? "",
        profileId: profile?.id ?? "",
        garmentColorId: garment?.id ?? "schwarz",
        technique,
        plannedWidthMm: delayedWidth,
      },
    },
    { enabled: file !== null && profile !== undefined && garment !== undefined, retry: false, keepPrevious: true },
  );
  const report = file ? analysis.data : undefined;
  const loading = file !== null && analysis.isFetching && (!report || report.file.name !== file.name);

  const areaMm = profile?.printAreaMm ?? { width: 1, height: 1 };
  const plannedHeightMm = report?.placement.plannedHeightMm ?? widthMm * 1.1;
  const offsetTopMm = offsetTopOverride ?? Math.min(profile?.topMarginHintMm ?? 0, Math.max(0, areaMm.height - plannedHeightMm));

  const checks = useMemo(
    () => (report && profile && !loading ? applyChosenFixes(buildReportChecks(report, profile), chosenFixes) : []),
    [report, profile, loading, chosenFixes],
  );
  const summary = summarizeChecks(checks);
  const sorted = sortChecks(checks);

  // Any input change returns a finished or failed export to idle; a running one is left alone.
  const inputKey = JSON.stringify([file?.id, profile?.id, garment?.id, technique, Math.round(widthMm * 10), options]);
  useEffect(() => {
    setExportState((s) => (s.kind === "done" || s.kind === "error" ? { kind: "idle" } : s));
  }, [inputKey]);

  const takeFile = (h: FileHandleInfo) => {
    setFile(h);
    setExportState({ kind: "idle" });
    setChosenFixes(new Set());
    setExpandedId(null);
    setView(FIT_VIEW);
  };
  const removeFile = () => {
    setFile(null);
    setChosenFixes(new Set());
    setExpandedId(null);
  };
  const pick = () => {
    printActions
      .pickFile()
      .then((handles) => {
        if (handles[0]) takeFile(handles[0]);
      })
      .catch((e: unknown) => {
        const d = isAppError(e) ? describeError(e) : null;
        toastStore.getState().push({ kind: "error", text: d?.title ?? texts.errors.unknown });
      });
  };
  useOpenFileRequest(pick);
  useDroppedFile(pickHandedOver, takeFile, (h) => setFile((f) => f ?? h));

  const setWidth = (mm: number) => {
    setWidthOverride(mm);
    setOptions((o) => ({ ...o, plannedWidthMm: mm }));
  };
  const [widthText, setWidthText] = useState(mm1(widthMm));
  const widthFocused = useRef(false);
  useEffect(() => {
    if (!widthFocused.current) setWidthText(mm1(widthMm));
  }, [widthMm]);
  const [offsetText, setOffsetText] = useState(mm1(offsetTopMm));
  const offsetFocused = useRef(false);
  useEffect(() => {
    if (!offsetFocused.current) setOffsetText(mm1(offsetTopMm));
  }, [offsetTopMm]);

  const chooseProfile = (id: string) => {
    const p = profileList.find((x) => x.id === id);
    setProfileId(id);
    if (p) setWidth(p.defaultWidthMm);
    setOffsetTopOverride(null);
  };

  const applyFix = (f: PrintFinding) => {
    if (f.fix === null) return;
    const fix = f.fix;
    setOptions((o) => {
      switch (fix) {
        case "cleanGhostPixels":
          return { ...o, fixes: { ...o.fixes, cleanGhostPixels: true } };
        case "semiTransparency":
          return { ...o, fixes: { ...o.fixes, semiTransparency: "threshold" } };
        case "nearBlackToPureBlack":
          return { ...o, fixes: { ...o.fixes, nearBlackToPureBlack: true } };
        case "colorProfile":
          return { ...o, colorProfile: "adobeRgb" };
      }
    });
    setChosenFixes((s) => new Set([...s, fix]));
  };

  const runExport = () => {
    if (!file || !profile) return;
    setExportState({ kind: "running", stage: 0 });
    printActions
      .export(
        {
          handleId: file.id,
          profileId: profile.id,
          garmentColorId: garment?.id ?? "schwarz",
          technique,
          options: { ...options, plannedWidthMm: widthMm, offsetTopMm },
        },
        (event) => {
          if (event.type === "started") watchJob(event.jobId);
          else if (event.type === "stage") setExportState({ kind: "running", stage: STAGES.indexOf(event.stage) + 1 });
        },
      )
      .then((result) => setExportState({ kind: "done", result }))
      .catch((e: unknown) => {
        if (isAppError(e) && e.kind === "cancelled") setExportState({ kind: "idle" });
        else if (isAppError(e)) setExportState({ kind: "error", error: e });
        else setExportState({ kind: "error", error: { kind: "internal", message: String(e) } as unknown as AppError });
      });
  };

  const openErrorRow = (id: string) => {
    setExpandedId(id);
    requestAnimationFrame(() => {
      const head = document.querySelector<HTMLElement>(`[data-row-head="${id}"]`);
      head?.scrollIntoView({ block: "nearest" });
      head?.focus();
    });
  };

  // ---- preview transform ----
  const currentScale = view.scale ?? fitScale(size.width, size.height, areaMm);
  const zoomBy = (deltaY: number, pointer?: { x: number; y: number }) => {
    const centre = previewCentre(size.width, size.height, view);
    setView((v) => zoomAbout(v, currentScale, deltaY, pointer ?? centre, centre));
  };
  const world = ui ? resolveWorld(ui) : "paper";
  const surroundTone: SurroundTone = ui?.surround?.[world] ?? (world === "paper" ? "light" : "dark");
  const measureColor: MeasureColor = ui?.measureColor ?? "cyan";
  const saveUi = (patch: Parameters<typeof settingsActions.updateUi>[0]) => {
    settingsActions.updateUi(patch).catch(() => invalidate("settings_get"));
  };
  const nextSurround = () => {
    const current = ui?.surround ?? { paper: "light", ink: "dark" };
    const next = SURROUNDS[(SURROUNDS.indexOf(surroundTone) + 1) % SURROUNDS.length] ?? "light";
    saveUi({ surround: { ...current, [world]: next } });
  };
  const nextMeasure = () => {
    saveUi({ measureColor: MEASURES[(MEASURES.indexOf(measureColor) + 1) % MEASURES.length] ?? "cyan" });
  };
  const toolFit = () => setView(FIT_VIEW);
  const toolActual = () => {
    if (!report) return;
    const tw = report.trimmedPx?.width;
    setView({ scale: tw ? tw / widthMm : 1, panX: 0, panY: 0 });
  };
  const toolReal = () => {
    const c = ui?.calibrationPxPerMm;
    setView({ scale: typeof c === "number" && c > 0 ? c : 96 / 25.4, panX: 0, panY: 0 });
  };
  const hasSafe = profile?.safeAreaMm != null;

  const onPreviewKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const pan: Record<string, [number, number]> = {
      ArrowLeft: [PAN_STEP, 0],
      ArrowRight: [-PAN_STEP, 0],
      ArrowUp: [0, PAN_STEP],
      ArrowDown: [0, -PAN_STEP],
    };
    const p = pan[e.key];
    if (p) {
      e.preventDefault();
      setView((v) => ({ ...v, scale: v.scale ?? currentScale, panX: v.panX + p[0], panY: v.panY + p[1] }));
      return;
    }
    if (e.key === "+" || e.key === "=") return void (e.preventDefault(), zoomBy(-120));
    if (e.key === "-") return void (e.preventDefault(), zoomBy(120));
    if (ui?.singleKeyShortcuts === false) return;
    const single: Record<string, () => void> = {
      "0": toolFit,
      "1": toolActual,
      e: toolReal,
      u: nextSurround,
      g: () => setShowGrid((x) => !x),
      s: () => hasSafe && setShowSafe((x) => !x),
      p: () => setShowMarks((x) => !x),
      m: nextMeasure,
    };
    const act = single[e.key.toLowerCase()];
    if (act) {
      e.preventDefault();
      act();
    }
  };
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    const r = e.currentTarget.getBoundingClientRect();
    zoomBy(e.deltaY, { x: e.clientX - r.left, y: e.clientY - r.top });
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 && e.button !== 1) return;
    drag.current = { x: e.clientX, y: e.clientY, panX: view.panX, panY: view.panY };
    setDragging(true);
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    setView((v) => ({ ...v, scale: v.scale ?? currentScale, panX: d.panX + e.clientX - d.x, panY: d.panY + e.clientY - d.y }));
  };
  const onPointerUp = () => {
    drag.current = null;
    setDragging(false);
  };

  // ---- output bar ----
  const firstError = checks.find((c) => c.state === "error");
  const out = exportPixelSize(widthMm, report?.trimmedPx ?? null, options.allowUpscale);
  const trimmedW = report?.trimmedPx?.width || 1;
  const summaryItems: SummaryItem[] = report
    ? [
        { label: t.summaryFormat, value: "PNG" },
        { label: t.summarySize, value: `${out.outW} × ${out.outH} px` },
        { label: t.summaryResolution, value: "300 dpi" },
        { label: t.summaryColor, value: options.colorProfile === "adobeRgb" ? "Adobe RGB" : "sRGB" },
        {
          label: t.summaryBytes,
          value: t.approxBytes(formatBytes(Math.round(report.file.fileBytes * Math.min(1.5, Math.max(0.2, (out.outW / trimmedW) ** 2))))),
        },
      ]
    : [{ label: t.summaryFormat, value: texts.common.none }];

  const outputState: OutputState = (() => {
    if (exportState.kind === "running") return { kind: "running", label: t.exporting, progress: exportState.stage / STAGES.length };
    if (exportState.kind === "done") {
      const o = exportState.result.output;
      return {
        kind: "done",
        message: t.saved(truncatePath(o.displayPath, 78)),
        announce: t.announceSaved(o.name),
        actions: (
          <>
            <Button onClick={() => void printActions.reveal(o.id).catch(() => {})}>{t.reveal}</Button>
            <Button onClick={() => void printActions.openLink("shirtigo").catch(() => {})}>{t.openShirtigo}</Button>
          </>
        ),
      };
    }
    if (exportState.kind === "error")
      return {
        kind: "error",
        message: t.exportFailed(describeError(exportState.error).text),
        announce: t.announceFailed,
        actions: <Button onClick={() => setExportState({ kind: "idle" })}>{t.exportAgain}</Button>,
      };
    if (!file) return { kind: "blocked", label: t.exportAction, reason: t.needFile, onJump: pick };
    if (!report || loading || analysis.isError) return { kind: "blocked", label: t.exportAction, reason: t.checking, onJump: () => {} };
    if (summary.errors > 0 && firstError)
      return {
        kind: "blocked",
        label: t.exportAction,
        reason: summary.errors === 1 ? t.fixFirst(firstError.title) : t.fixFirstMany(summary.errors, firstError.title),
        onJump: () => openErrorRow(firstError.id),
        forceLabel: t.forceLabel,
        onForce: () => setForceOpen(true),
      };
    return { kind: "ready", label: t.exportAction, onRun: runExport };
  })();

  // ---- announcements ----
  const announce = report && !loading ? t.announceDone(summary.warnings, summary.errors) : "";

  const analysisError = file && analysis.isError ? analysis.error : null;
  const errorTitle = file && analysisError
    ? analysisError.kind === "unsupportedFormat"
      ? t.unsupported(file.name, analysisError.format.toUpperCase())
      : t.cannotOpen(file.name, describeError(analysisError).text)
    : "";

  const ready = profiles.data !== undefined && brand.data !== undefined && profile !== undefined;
  const previewLabel =
    file && report
      ? t.previewLabel(file.name, mm1(widthMm), mm1(plannedHeightMm), mm0(areaMm.width), mm0(areaMm.height))
      : t.areaLabel(mm0(areaMm.width), mm0(areaMm.height));

  const preview = !file ? (
    <EmptyState heading={t.dropHere}>
      <Button variant="primary" combo="mod+o" onClick={pick}>
        {t.chooseFile}
      </Button>{" "}
      {t.or} <Link to="/bibliothek">{t.fromLibrary}</Link>
    </EmptyState>
  ) : (
    <div className="print-preview-wrap">
      {analysisError && (
        <Notice
          kind="error"
          title={errorTitle}
          testId="print-analysis-error"
          actions={
            <>
              <Button onClick={pick}>{t.chooseFile}</Button>
              <Button onClick={removeFile}>{texts.common.cancel}</Button>
            </>
          }
        >
          {describeError(analysisError).safe}
        </Notice>
      )}
      {ready && (
        <>
          <div className="print-tools" role="toolbar" aria-label={t.tools}>
            <Button small onClick={toolFit} combo="0">{t.fit}</Button>
            <Button small onClick={toolActual} disabled={!report} combo="1">{t.actual}</Button>
            <Button small onClick={toolReal} combo="e">{t.realSize}</Button>
            <Button small onClick={nextSurround} combo="u">{t.surround(t.surroundWords[surroundTone])}</Button>
            <Button small aria-pressed={showGrid} onClick={() => setShowGrid((x) => !x)} combo="g">{t.grid}</Button>
            <Button small aria-pressed={showSafe && hasSafe} disabled={!hasSafe} onClick={() => setShowSafe((x) => !x)} combo="s">{t.safe}</Button>
            <Button small aria-pressed={showMarks} onClick={() => setShowMarks((x) => !x)} combo="p">{t.marks}</Button>
            <Button small onClick={nextMeasure} combo="m">{t.measure(t.measureNames[measureColor])}</Button>
          </div>
          <div
            ref={setPreviewEl}
            className={`print-preview${dragging ? " dragging" : ""}`}
            role="img"
            tabIndex={0}
            aria-label={previewLabel}
            data-preferred-focus="preview"
            data-testid="print-preview"
            onKeyDown={onPreviewKey}
            onWheel={onWheel}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={onPointerUp}
          >
            <PrintPreview
              width={size.width}
              height={size.height}
              profile={profile}
              garmentHex={garment?.hex ?? "#000000"}
              file={file}
              report={report && !analysisError ? report : undefined}
              view={view}
              widthMm={widthMm}
              heightMm={plannedHeightMm}
              offsetTopMm={offsetTopMm}
              showGrid={showGrid}
              showSafe={showSafe}
              showMarks={showMarks}
            />
          </div>
        </>
      )}
    </div>
  );

  const dpiRounded = report ? Math.round(report.placement.effectiveDpi) : null;
  const inspector = (
    <div className="print-inspector">
      {verdictOf(file !== null, loading || analysisError !== null, analysisError ? undefined : report, checks)}
      <div className="visually-hidden" aria-live="polite">
        {announce}
      </div>
      {ready && profile && (
        <>
          <section aria-label={t.garment}>
            <h3 className="t-label">{t.garment}</h3>
            <SwatchPicker
              label={t.garmentLabel}
              value={garment?.id ?? null}
              onChange={setGarmentId}
              swatches={garments.map((g) => ({ id: g.id, name: g.name, color: g.hex, checkColor: g.textileHex }))}
            />
            {garment && (
              <p className="t-meta">
                {garment.name}
                {garment.providerColorName ? t.providerColor(garment.providerColorName) : ""}
              </p>
            )}
          </section>
          <section aria-label={t.size}>
            <h3 className="t-label">{t.size}</h3>
            <div
              onFocus={() => (widthFocused.current = true)}
              onBlur={() => {
                widthFocused.current = false;
                setWidthText(mm1(widthMm));
              }}
            >
              <TextField
                label={t.width}
                unit={texts.common.unitMm}
                value={widthText}
                testId="print-width"
                onChange={(text) => {
                  setWidthText(text);
                  const v = parseWidthMm(text, areaMm.width);
                  if (v !== null) setWidth(v);
                }}
              />
            </div>
            <p className={dpiRounded !== null && dpiRounded < profile.targetDpi - 0.5 ? "print-dpi warn" : "print-dpi"} data-testid="print-dpi">
              {dpiRounded === null ? texts.common.none : t.dpiAtWidth(mm0(widthMm), String(dpiRounded))}
            </p>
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
              value={technique}
              options={profile.techniques.map((x) => ({ value: x, label: t.techniques[x] }))}
              onChange={setTechnique}
            />
            <p className="t-meta">{t.techniqueHelp}</p>
            <div
              onFocus={() => (offsetFocused.current = true)}
              onBlur={() => {
                offsetFocused.current = false;
                setOffsetText(mm1(offsetTopMm));
              }}
            >
              <TextField
                label={t.offsetTop}
                unit={texts.common.unitMm}
                value={offsetText}
                testId="print-offset"
                onChange={(text) => {
                  setOffsetText(text);
                  const v = parseOffsetMm(text, areaMm.height);
                  if (v !== null) setOffsetTopOverride(v);
                }}
              />
            </div>
          </section>
          <section>
            <button type="button" className="print-section-toggle" aria-expanded={exportOpen} onClick={() => setExportOpen((x) => !x)}>
              {t.exportSection}
            </button>
            {exportOpen && (
              <div className="print-export-settings">
                <SegmentedControl
                  label={t.exportMode}
                  value={options.mode}
                  options={[
                    { value: "trimmed", label: t.modeTrimmed },
                    { value: "fullArea", label: t.modeFull },
                  ]}
                  onChange={(mode) => setOptions((o) => ({ ...o, mode }))}
                />
                <p className="t-meta">{t.modeHelp}</p>
                <h4 className="t-label">{t.corrections}</h4>
                <Checkbox
                  label={t.cleanGhost}
                  checked={options.fixes.cleanGhostPixels}
                  onChange={(v) => setOptions((o) => ({ ...o, fixes: { ...o.fixes, cleanGhostPixels: v } }))}
                />
                <SelectField
                  label={t.semi}
                  value={options.fixes.semiTransparency}
                  options={(["keep", "threshold", "blendWithGarment", "halftone"] as const).map((v) => ({
                    value: v,
                    label: t.semiOptions[v],
                    disabled: v === "halftone",
                  }))}
                  onChange={(v) =>
                    setOptions((o) => ({ ...o, fixes: { ...o.fixes, semiTransparency: v as PrintExportOptions["fixes"]["semiTransparency"] } }))
                  }
                />
                <Checkbox
                  label={t.nearBlack}
                  checked={options.fixes.nearBlackToPureBlack}
                  onChange={(v) => setOptions((o) => ({ ...o, fixes: { ...o.fixes, nearBlackToPureBlack: v } }))}
                />
                <SegmentedControl
                  label={t.colorProfile}
                  value={options.colorProfile}
                  options={[
                    { value: "adobeRgb", label: "Adobe RGB" },
                    { value: "srgb", label: "sRGB" },
                  ]}
                  onChange={(colorProfile) => setOptions((o) => ({ ...o, colorProfile }))}
                />
                <Checkbox
                  label={t.placementJson}
                  checked={options.writePlacementJson}
                  onChange={(v) => setOptions((o) => ({ ...o, writePlacementJson: v }))}
                />
                <Checkbox
                  label={t.allowUpscale}
                  checked={options.allowUpscale}
                  onChange={(v) => setOptions((o) => ({ ...o, allowUpscale: v }))}
                />
                <SelectField
                  label={t.destination}
                  value={options.destination.kind}
                  options={[
                    { value: "library", label: t.destLibrary },
                    { value: "besideSource", label: t.destBeside },
                    { value: "dialog", label: t.destDialog },
                  ]}
                  onChange={(kind) =>
                    setOptions((o) => ({ ...o, destination: { kind: kind as "library" | "besideSource" | "dialog" } }))
                  }
                />
                <p className="t-meta data">{t.plannedWidth(mm0(widthMm))}</p>
              </div>
            )}
          </section>
          {profile.assumption && <p className="t-meta">{t.assumption}</p>}
          {file && !analysisError && (
            <section aria-label={t.report}>
              <h3 className="t-label">{t.report}</h3>
              {loading || !report ? (
                <ul className="print-report">
                  {Array.from({ length: 6 }, (_, i) => (
                    <li key={i} className="print-row placeholder">
                      {texts.common.none}
                    </li>
                  ))}
                </ul>
              ) : (
                <>
                  <ul className="print-report" data-testid="print-report">
                    {sorted
                      .filter((c) => c.state !== "ok" || okOpen)
                      .map((c) => (
                        <ReportRow
                          key={c.id}
                          check={c}
                          open={expandedId === c.id}
                          onToggle={() => setExpandedId((id) => (id === c.id ? null : c.id))}
                          chosen={chosenFixes}
                          onFix={applyFix}
                          sourceUrl={profile.source.urls[0] ?? null}
                        />
                      ))}
                  </ul>
                  {summary.satisfied - summary.infos > 0 && (
                    <button type="button" className="print-section-toggle" aria-expanded={okOpen} onClick={() => setOkOpen((x) => !x)}>
                      {t.satisfied(summary.satisfied - summary.infos)}
                    </button>
                  )}
                </>
              )}
            </section>
          )}
        </>
      )}
    </div>
  );

  return (
    <>
      <StageLayout
        title={t.title}
        testId="screen-print"
        surround={t.surroundWords[surroundTone] as "hell" | "mittel" | "dunkel"}
        tools={
          profileList.length > 0 ? (
            <SelectField
              bare
              label={t.profileLabel}
              value={profile?.id ?? ""}
              onChange={chooseProfile}
              options={profileList.map((p) => ({
                value: p.id,
                label: t.profileOption(p.title, mm0(p.printAreaMm.width), mm0(p.printAreaMm.height)),
              }))}
            />
          ) : undefined
        }
        context={
          file ? (
            <span className="print-file-chip">
              {file.name}
              {report ? t.filePixels(String(report.file.widthPx), String(report.file.heightPx)) : ""}
              <button type="button" className="print-file-remove" aria-label={t.removeFile(file.name)} onClick={removeFile}>
                ×
              </button>
            </span>
          ) : undefined
        }
        preview={preview}
        previewNote={t.screenHint}
        inspector={inspector}
        output={<OutputBar target={t.target} summary={summaryItems} state={outputState} testId="print-output" />}
      />
      <ForceDialog
        open={forceOpen}
        errors={summary.errors}
        onCancel={() => setForceOpen(false)}
        onConfirm={() => {
          setForceOpen(false);
          runExport();
        }}
      />
    </>
  );
}
