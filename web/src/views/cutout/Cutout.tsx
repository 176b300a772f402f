// The module "Freistellen": removes the background of one image with the core, compares source
// and result over a choice of backdrops, measures the result with the print check and saves it
// into the library's "Export" folder.
import "./cutout.css";
import { useReducer, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { Button, EmptyState, Notice, OutputBar, type OutputState, SegmentedControl, SelectField, StageLayout, type SummaryItem } from "../../components";
import { describeError, isAppError } from "../../model/errors";
import {
  cutoutActions,
  droppedFilesStore,
  resolveWorld,
  toastStore,
  useCommand,
  useDroppedFile,
  useOpenFileRequest,
  useSettings,
  watchJob,
  type AppError,
  type BgRemoveMethod,
  type BgRemoveStatus,
  type ColorKeySample,
  type FileHandleInfo,
  type GarmentColor,
  type SurroundTone,
} from "../../store";
import { texts } from "../../texts";
import { formatPixels } from "../../texts/format";
import { CutoutCompare } from "./CutoutCompare";
import { CutoutMeasure, CutoutMethod, type ModelInfo } from "./CutoutInspector";
import {
  cutoutReducer,
  INITIAL_STATE,
  runButtonText,
  toleranceFraction,
  FALLBACK_WARN_SHARE,
  type Backdrop,
} from "./model";

const t = texts.cutout;
const SURROUND_WORDS = { light: "hell", mid: "mittel", dark: "dunkel" } as const;

// The status names its models by id in this build; a richer entry is read where it is one.
function firstModel(status: BgRemoveStatus | undefined): ModelInfo | null {
  const m = (status?.models as unknown[] | undefined)?.[0];
  if (typeof m === "string") return { id: m, installed: false, size: 0, notice: null };
  if (m && typeof m === "object") {
    const o = m as Partial<ModelInfo>;
    return { id: String(o.id ?? ""), installed: o.installed === true, size: Number(o.size ?? 0), notice: o.notice ?? null };
  }
  return null;
}

function firstHandle(handles: readonly FileHandleInfo[]): FileHandleInfo | null {
  return handles[0] ?? null;
}

export default function Cutout() {
  const navigate = useNavigate();
  const status = useCommand("bgremove_status");
  const profiles = useCommand("print_profiles_list", { staleTime: 60_000 });
  const brand = useCommand("brand_get", { staleTime: 60_000 });
  const settings = useSettings();
  const ui = settings.data?.ui;

  const [state, dispatch] = useReducer(cutoutReducer, INITIAL_STATE);
  const latest = useRef(state);
  latest.current = state;
  const [method, setMethod] = useState<BgRemoveMethod["kind"]>("colorKey");
  const [tolerance, setTolerance] = useState(24);
  const [sample, setSample] = useState<ColorKeySample>("corners");
  const [refineEdges, setRefineEdges] = useState(true);
  const [garmentId, setGarmentId] = useState("schwarz");

  const garments = brand.data?.garmentColors ?? [];
  const garment: GarmentColor | undefined = garments.find((g) => g.id === garmentId) ?? garments[0];
  const profile = profiles.data?.[0];
  const model = firstModel(status.data);
  const modelFeature = status.data?.modelFeature === true;
  const { file, stage, result, measure, error, saving, saved, backdrop } = state;
  const running = stage !== null;
  const methodRunnable = method === "colorKey" || (modelFeature && model?.installed === true);
  const canRun = file !== null && !running && methodRunnable;

  const takeFile = (h: FileHandleInfo) => dispatch({ type: "file", file: h });
  const pick = () => {
    cutoutActions
      .pickFile()
      .then((handles) => {
        const h = firstHandle(handles);
        if (h) takeFile(h);
      })
      .catch((e: unknown) => {
        toastStore.getState().push({ kind: "error", text: isAppError(e) ? describeError(e).title : texts.errors.unknown });
      });
  };
  useOpenFileRequest(pick);
  useDroppedFile(firstHandle, takeFile, (h) => {
    if (!latest.current.file) takeFile(h);
  });

  const run = () => {
    if (!canRun || !file) return;
    const generation = latest.current.generation;
    const shownGarment = garment?.id ?? "schwarz";
    const firstProfile = profile;
    const request: BgRemoveMethod =
      method === "colorKey"
        ? { kind: "colorKey", tolerance: toleranceFraction(tolerance), sample }
        : { kind: "model", modelId: model?.id ?? "", refineEdges };
    dispatch({ type: "run", generation });
    cutoutActions
      .run({ handleId: file.id, method: request }, (event) => {
        if (event.type === "started") watchJob(event.jobId);
        else if (event.type === "stage") dispatch({ type: "stage", generation, stage: event.stage });
      })
      .then((cut) => {
        dispatch({ type: "result", generation, result: cut });
        if (!firstProfile) return;
        cutoutActions
          .analyze({ handleId: cut.id, profileId: firstProfile.id, garmentColorId: shownGarment })
          .then((report) => dispatch({ type: "measure", generation, report }))
          .catch(() => {});
      })
      .catch((e: unknown) => dispatch({ type: "error", generation, error: e as AppError }))
      .finally(() => dispatch({ type: "runEnded", generation }));
  };

  const save = () => {
    if (!result || saving) return;
    const generation = latest.current.generation;
    dispatch({ type: "saving", generation, on: true });
    cutoutActions
      .save(result.id)
      .then((handle) => dispatch({ type: "saved", generation, file: handle }))
      .catch((e: unknown) => {
        dispatch({ type: "saving", generation, on: false });
        toastStore.getState().push({ kind: "error", text: isAppError(e) ? describeError(e).text : texts.errors.unknown });
      });
  };

  const openInPrint = (h: FileHandleInfo) => {
    droppedFilesStore.getState().push([h]);
    void navigate("/druck");
  };

  const world = ui ? resolveWorld(ui) : "paper";
  const surroundTone: SurroundTone = ui?.surround?.[world] ?? (world === "paper" ? "light" : "dark");
  const backdropStyle = backdrop === "garment" ? { background: garment?.hex ?? "var(--ink)" } : undefined;

  const preview = !file ? (
    <EmptyState heading={t.dropHere}>
      {t.local}{" "}
      <Button variant="primary" combo="mod+o" onClick={pick}>
        {texts.common.chooseFile}
      </Button>
    </EmptyState>
  ) : (
    <div className="cutout-preview">
      {file.url ? (
        <CutoutCompare url={file.url} name={file.name} result={result} backdrop={backdrop} backdropStyle={backdropStyle} />
      ) : (
        <p className="t-meta">{file.name}</p>
      )}
      <SegmentedControl<Backdrop>
        label={t.backdrop}
        value={backdrop}
        onChange={(b) => dispatch({ type: "backdrop", backdrop: b })}
        options={(["checker", "garment", "paper", "ink"] as const).map((b) => ({ value: b, label: t.backdrops[b] }))}
      />
    </div>
  );

  // ---- inspector ----
  const errorNotice = error ? (
    error.kind === "imageTooLarge" ? (
      <Notice kind="error" title={t.tooLarge(formatPixels(error.widthPx, error.heightPx))} testId="cutout-error" />
    ) : (
      <Notice kind="error" title={describeError(error).title} testId="cutout-error">
        {describeError(error).text}
      </Notice>
    )
  ) : null;

  const warnShare = profile?.alpha.warnShare ?? FALLBACK_WARN_SHARE;
  const semiShare = measure?.alpha.semiAreaShareOfVisible ?? 0;
  const pixels = measure ? formatPixels(measure.file.widthPx, measure.file.heightPx) : null;

  const inspector = (
    <div className="cutout-inspector">
      <CutoutMethod
        method={method}
        onMethod={setMethod}
        tolerance={tolerance}
        onTolerance={setTolerance}
        sample={sample}
        onSample={setSample}
        model={model}
        modelFeature={modelFeature}
        refineEdges={refineEdges}
        onRefineEdges={setRefineEdges}
        runLabel={runButtonText(stage, result !== null)}
        hasResult={result !== null}
        running={running}
        canRun={canRun}
        onRun={run}
        error={errorNotice}
      />
      <CutoutMeasure measure={measure} semiShare={semiShare} warnShare={warnShare} pixels={pixels} done={result !== null && measure !== null}>
        {backdrop === "garment" && garments.length > 0 && (
          <SelectField label={t.garment} value={garment?.id ?? ""} onChange={setGarmentId} options={garments.map((g) => ({ value: g.id, label: g.name }))} />
        )}
      </CutoutMeasure>
    </div>
  );

  // ---- output ----
  const outputState: OutputState = (() => {
    if (saving) return { kind: "running", label: t.saving, progress: null };
    if (saved)
      return {
        kind: "done",
        message: t.saved(saved.displayPath),
        announce: t.announceSaved(saved.name),
        actions: (
          <>
            <Button onClick={() => openInPrint(saved)} data-testid="cutout-open-print">{t.openInPrint}</Button>
            <Button onClick={() => void cutoutActions.reveal(saved.id).catch(() => {})}>{texts.common.revealInFolder}</Button>
          </>
        ),
      };
    if (file && result) return { kind: "ready", label: t.save, onRun: save };
    if (file) return { kind: "blocked", label: t.save, reason: t.needRun, onJump: run };
    return { kind: "blocked", label: t.save, reason: t.needFile, onJump: pick };
  })();
  const summary: SummaryItem[] = [
    { label: t.format, value: t.formatValue },
    { label: t.size, value: pixels ?? t.sizePending },
  ];

  return (
    <StageLayout
      title={t.title}
      testId="screen-cutout"
      surround={SURROUND_WORDS[surroundTone]}
      context={file ? <span className="cutout-file-chip">{file.name}</span> : undefined}
      preview={preview}
      previewLabel={t.compare}
      inspector={inspector}
      output={<OutputBar target={t.target} summary={summary} state={outputState} testId="cutout-output" />}
    />
  );
}
