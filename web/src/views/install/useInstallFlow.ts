// The install dialog's work: the preview of the plan, the install under the user's consent with the
// setup after it, a cancel, the launch, and Ctrl+Enter for the step at hand.
import { type KeyboardEvent, useEffect, useReducer, useRef } from "react";
import { isMacPlatform, normalizeError } from "../../model";
import { type InstallationView, type InstallEvent, type InstallPlan, installActions, invalidate, jobsStore, programActions, usePrograms, useSettings } from "../../store";
import { installDialogStore, type InstallRequest } from "../../store/installDialog";
import { nowIso } from "../../texts";
import { applySetupAfterInstall } from "./applySetup";
import { applyInstallEvent, INITIAL_INSTALL, installReducer, type Progress, startProgress } from "./installSession";
import { type ErrorView, errorView, modEnterReloads } from "./model";

const MAC = isMacPlatform();
const UNWATCH_AFTER_MS = 1500;

export function useInstallFlow(request: InstallRequest) {
  const programs = usePrograms();
  const settings = useSettings();
  const program = programs.data?.programs.find((p) => p.id === request.programId) ?? null;
  const isModel = request.modelId !== undefined;
  const setupOffer = !isModel && Boolean(program?.setup) && program?.supportedOnThisPlatform === true;
  const [session, dispatch] = useReducer(installReducer, INITIAL_INSTALL);
  const setupWanted = setupOffer && (session.setupChoice ?? settings.data?.onboarding?.applySetup !== false);
  const { stage } = session;
  const stageRef = useRef(stage);
  stageRef.current = stage;
  const generation = useRef(0);
  const alive = useRef(true);

  const name = program?.name ?? ("plan" in stage && stage.plan ? stage.plan.programName : null) ?? request.programId;

  const close = () => installDialogStore.getState().close();

  const reload = () => {
    const g = ++generation.current;
    dispatch({ type: "reload", generation: g });
    const answer: Promise<InstallPlan | null> =
      request.modelId !== undefined
        ? installActions.modelPreview(request.modelId)
        : installActions.preview(request.version !== undefined ? { programId: request.programId, version: request.version } : { programId: request.programId });
    answer.then(
      (plan) => {
        if (plan) dispatch({ type: "planArrived", generation: g, plan });
        else dispatch({ type: "previewFailed", generation: g, error: { kind: "notFound", entity: "plan", id: request.modelId ?? request.programId } });
      },
      (e: unknown) => dispatch({ type: "previewFailed", generation: g, error: normalizeError(e) }),
    );
  };

  useEffect(() => {
    alive.current = true;
    reload();
    return () => {
      alive.current = false;
    };
    // The dialog is rebuilt for another request, so the first preview belongs to this mount.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // A folder chosen after the dialog closed asks for no preview any more.
  const chooseFolder = () => {
    installActions.chooseDir("programsDir").then(
      () => alive.current && reload(),
      () => alive.current && reload(),
    );
  };

  const start = async (plan: InstallPlan) => {
    const g = ++generation.current;
    const wanted = setupWanted;
    let progress = startProgress(plan, wanted);
    const update = (next: Progress) => {
      progress = next;
      dispatch({ type: "progress", generation: g, progress: next });
    };
    dispatch({ type: "started", generation: g, plan, progress });
    const consent = {
      planId: plan.planId,
      sha256: plan.artifact.sha256,
      licenseSpdx: plan.license.spdx,
      targetDir: plan.target.dir,
      acceptedAt: nowIso(),
    };
    const onEvent = (event: InstallEvent) => {
      if (event.type === "started") jobsStore.getState().watch(event.jobId);
      update(applyInstallEvent(progress, event));
    };
    const endWatch = () => {
      const jobId = progress.jobId;
      if (jobId) setTimeout(() => jobsStore.getState().unwatch(jobId), UNWATCH_AFTER_MS);
    };
    try {
      let installation: InstallationView | null = null;
      if (isModel) await installActions.modelInstall({ planId: plan.planId, consent }, onEvent);
      else installation = await installActions.start({ planId: plan.planId, consent }, onEvent);
      update({ ...progress, phase: "register" });
      let setupCount = 0;
      let needsYou = false;
      if (wanted && installation) {
        update({ ...progress, phase: "setup", setup: "running" });
        const result = await applySetupAfterInstall(request.programId, installation.id);
        setupCount = result.count;
        needsYou = result.needsYou;
        update({ ...progress, setup: needsYou ? "needsYou" : "done", setupCount });
      }
      invalidate(isModel ? "bgremove_status" : "programs_list");
      dispatch({ type: "done", generation: g, installation, setupCount, needsYou, progress });
      endWatch();
    } catch (e) {
      endWatch();
      dispatch({ type: "failed", generation: g, error: normalizeError(e), progress });
      invalidate("programs_list");
    }
  };

  const cancelJob = (progress: Progress) => {
    if (!progress.jobId || progress.cancelling) return;
    dispatch({ type: "cancelling" });
    void programActions.cancelJob(progress.jobId).catch(() => {});
  };

  const launch = () => {
    if (!isModel) void programActions.launch({ programId: request.programId }).catch(() => {});
    close();
  };

  const retry = (view: ErrorView) => (view === "diskFull" ? chooseFolder() : reload());

  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    if (event.key !== "Enter" || !(MAC ? event.metaKey : event.ctrlKey)) return;
    event.preventDefault();
    const s = stageRef.current;
    if (s.kind === "review") void start(s.plan);
    else if (s.kind === "done") launch();
    else if (s.kind === "error" && modEnterReloads(errorView(s.error))) reload();
  };

  return {
    stage,
    name,
    program,
    isModel,
    setupOffer,
    setupWanted,
    chooseSetup: (on: boolean) => dispatch({ type: "setupChoice", on }),
    close,
    chooseFolder,
    start,
    cancelJob,
    launch,
    retry,
    onKeyDown,
  };
}
