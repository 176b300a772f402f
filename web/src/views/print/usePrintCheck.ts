// The print check's session: the reducer, the reads it depends on and the values derived from
// both. Components read what this returns and change the session only through `dispatch` and
// the commands below.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { useDebounced } from "../../hooks/useDebounced";
import { describeError, isAppError } from "../../model/errors";
import { applyChosenFixes, buildReportChecks, exportPixelSize, motifPx, summarizeChecks, type ReportCheck } from "../../model/printRules";
import { focusPreviewWhenShown } from "../../components";
import { printActions, toastStore, useCommand, useDroppedFile, useOpenFileRequest, useSettings, watchJob, type AppError, type FileHandleInfo } from "../../store";
import { texts } from "../../texts";
import { DEFAULT_WIDTH_MM, INITIAL_SESSION, printReducer } from "./session";

const WIDTH_DELAY_MS = 160;
const MM_PER_INCH = 25.4;
const EXPORT_DPI = 300;

// A hand-over may hold several files; an image is preferred over, say, a PDF beside it.
export function pickHandedOver(handles: readonly FileHandleInfo[]): FileHandleInfo | null {
  return handles.find((h) => h.url !== null || h.mime.startsWith("image/")) ?? handles[0] ?? null;
}

// A failed pick names its kind (its title); a failed open says what went wrong (its text).
function toastError(part: "title" | "text") {
  return (e: unknown) => {
    const d = isAppError(e) ? describeError(e) : null;
    toastStore.getState().push({ kind: "error", text: d?.[part] ?? texts.errors.unknown });
  };
}

export type AnalysisPhase = "noFile" | "measuring" | "failed" | "done";

export function usePrintCheck() {
  const [s, dispatch] = useReducer(printReducer, INITIAL_SESSION);
  const profiles = useCommand("print_profiles_list", { staleTime: 60_000 });
  const brand = useCommand("brand_get", { staleTime: 60_000 });
  const projects = useCommand("projects_list", { retry: false });
  const settings = useSettings();
  const ui = settings.data?.ui;

  const profileList = useMemo(() => profiles.data ?? [], [profiles.data]);
  const profile = profileList.find((p) => p.id === s.profileId) ?? profileList[0];
  const garments = brand.data?.garmentColors ?? [];
  const garment = garments.find((g) => g.id === s.garmentId) ?? garments[0];
  const widthMm = s.widthOverride ?? profile?.defaultWidthMm ?? DEFAULT_WIDTH_MM;
  const delayedWidth = useDebounced(widthMm, WIDTH_DELAY_MS);
  // A technique the profile does not offer would make the core refuse a request the view built
  // itself: the profile's first one stands in until the user picks another.
  const technique = profile && !profile.techniques.includes(s.technique) ? (profile.techniques[0] ?? s.technique) : s.technique;
  const projectList = projects.data ?? [];

  useEffect(() => {
    if (profileList[0]) dispatch({ type: "profilesArrived", firstId: profileList[0].id });
  }, [profileList]);
  const firstProject = projects.data?.[0]?.id;
  useEffect(() => {
    if (firstProject) dispatch({ type: "projectsArrived", firstId: firstProject });
  }, [firstProject]);

  const file = s.file;
  const analysis = useCommand(
    "printcheck_analyze",
    {
      req: { handleId: file?.id ?? "", profileId: profile?.id ?? "", garmentColorId: garment?.id ?? "schwarz", technique, plannedWidthMm: delayedWidth },
    },
    { enabled: file !== null && profile !== undefined && garment !== undefined, retry: false, keepPrevious: true },
  );
  const analysisError: AppError | null = file && analysis.isError ? analysis.error : null;
  const report = file && !analysisError ? analysis.data : undefined;
  const loading = file !== null && analysis.isFetching && (!report || report.file.name !== file.name);
  // One answer to "where is the check", read by the verdict, the report and the output bar alike,
  // so that a failed analysis ends the measuring everywhere at once.
  const phase: AnalysisPhase = !file ? "noFile" : analysisError ? "failed" : loading || !report ? "measuring" : "done";

  const areaMm = profile?.printAreaMm ?? { width: 1, height: 1 };
  const motif = report ? motifPx(report) : null;
  // Without a measured motif the core may give no height; the header's aspect stands in.
  const plannedHeightMm = report && report.placement.plannedHeightMm > 0 ? report.placement.plannedHeightMm : motif ? (widthMm * motif.height) / motif.width : widthMm * 1.1;
  const offsetTopMm = s.offsetTopOverride ?? Math.min(profile?.topMarginHintMm ?? 0, Math.max(0, areaMm.height - plannedHeightMm));

  const checks: ReportCheck[] = useMemo(
    () => (report && profile && !loading ? applyChosenFixes(buildReportChecks(report, profile), s.chosenFixes) : []),
    [report, profile, loading, s.chosenFixes],
  );
  const summary = summarizeChecks(checks);

  // What leaves the export: without an allowed upscale a small motif keeps its own pixels and
  // prints narrower than planned, which the view says before the user saves.
  const out = exportPixelSize(widthMm, motif, s.options.allowUpscale);
  const printedWidthMm = motif && out.outH > 0 ? (out.outW / EXPORT_DPI) * MM_PER_INCH : widthMm;
  const printsSmaller = printedWidthMm < widthMm - 0.05;

  const pick = useCallback(() => {
    printActions
      .pickFile()
      .then((handles) => {
        if (!handles[0]) return;
        dispatch({ type: "takeFile", file: handles[0] });
        focusPreviewWhenShown();
      })
      .catch(toastError("title"));
  }, []);
  useOpenFileRequest(pick);
  useDroppedFile(
    pickHandedOver,
    (h) => dispatch({ type: "takeFile", file: h }),
    (h) => dispatch({ type: "adoptFile", file: h }),
  );

  // The generation is read when the export starts; the answers carry it back.
  const generation = useRef(s.generation);
  generation.current = s.generation;
  const runExport = () => {
    if (!file || !profile) return;
    const g = generation.current;
    dispatch({ type: "exportStarted", generation: g });
    printActions
      .export(
        {
          handleId: file.id,
          profileId: profile.id,
          garmentColorId: garment?.id ?? "schwarz",
          technique,
          options: { ...s.options, plannedWidthMm: widthMm, offsetTopMm },
        },
        (event) => {
          if (event.type === "started") watchJob(event.jobId);
          else if (event.type === "stage") dispatch({ type: "exportStage", generation: g, stage: event.stage });
        },
      )
      .then((result) => dispatch({ type: "exportDone", generation: g, result }))
      .catch((e: unknown) => {
        const error = isAppError(e) ? e : ({ kind: "internal", message: String(e), correlationId: "" } as AppError);
        dispatch({ type: "exportFailed", generation: g, error });
      });
  };
  const reveal = (handleId: string) => void printActions.reveal(handleId).catch(toastError("text"));
  const openProvider = () => {
    if (profile) void printActions.openProfileSource(profile.id).catch(toastError("text"));
  };

  return {
    s,
    dispatch,
    ui,
    profileList,
    profile,
    garments,
    garment,
    projectList,
    widthMm,
    areaMm,
    plannedHeightMm,
    offsetTopMm,
    report,
    motif,
    analysisError,
    loading,
    phase,
    technique,
    checks,
    summary,
    out,
    printedWidthMm,
    printsSmaller,
    ready: profiles.data !== undefined && brand.data !== undefined && profile !== undefined,
    pick,
    runExport,
    reveal,
    openProvider,
  };
}

export type PrintCheckModel = ReturnType<typeof usePrintCheck>;
