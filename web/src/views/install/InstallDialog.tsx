// The one place where the page installs or updates an outside program: the plan as the core made
// it, the user's consent, the live phases, and one view per kind of failure.
import "./install.css";
import { Check, Circle, Loader } from "lucide-react";
import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { Button, Checkbox, Dialog, FactList, FitText, Notice, ProgressBar } from "../../components";
import { type AppError, isMacPlatform, normalizeError } from "../../model";
import { describeError, downloadFailureText } from "../../model";
import {
  type InstallationView,
  type InstallEvent,
  type InstallPlan,
  installActions,
  invalidate,
  jobsStore,
  programActions,
  toastStore,
  usePrograms,
  useSettings,
} from "../../store";
import { formatBytes, formatDate, formatDownloadSize, formatMegabytes, formatRate, groupHex, nowIso, shortHash, texts } from "../../texts";
import { applySetupAfterInstall } from "./applySetup";
import {
  compareBlocks,
  DIGEST_TICK_MS,
  dialogTitle,
  driveOf,
  errorView,
  type ErrorView,
  litGroups,
  modEnterReloads,
  phaseIndex,
  retryLabel,
} from "./model";
import { installDialogStore, type InstallRequest, requestKey, useInstallDialog } from "../../store/installDialog";

const MAC = isMacPlatform();
const t = texts.install;
const UNWATCH_AFTER_MS = 1500;

type SetupState = "off" | "pending" | "running" | "done" | "needsYou";

export interface Progress {
  phase: string | null;
  download: { done: number; total: number; rate: number };
  extract: { done: number; total: number | null };
  verified: boolean;
  verifiedSha: string | null;
  setup: SetupState;
  setupCount: number;
  cancelling: boolean;
  jobId: string | null;
}

type Stage =
  | { kind: "loading" }
  | { kind: "review"; plan: InstallPlan }
  | { kind: "running"; plan: InstallPlan; progress: Progress }
  | { kind: "done"; plan: InstallPlan; installation: InstallationView | null; setupCount: number; needsYou: boolean; progress: Progress }
  | { kind: "error"; error: AppError; plan: InstallPlan | null; progress: Progress | null };

export function startProgress(plan: InstallPlan, setupWanted: boolean): Progress {
  return {
    phase: null,
    download: { done: 0, total: plan.artifact.size, rate: 0 },
    extract: { done: 0, total: null },
    verified: false,
    verifiedSha: null,
    setup: setupWanted ? "pending" : "off",
    setupCount: 0,
    cancelling: false,
    jobId: null,
  };
}

// What one channel message does to the progress record; "resumed" and "retrying" change nothing.
export function applyInstallEvent(progress: Progress, event: InstallEvent): Progress {
  switch (event.type) {
    case "started":
      return { ...progress, jobId: event.jobId, download: { ...progress.download, total: event.totalBytes } };
    case "phase":
      return { ...progress, phase: event.phase };
    case "downloadProgress":
      return { ...progress, download: { done: event.downloadedBytes, total: event.totalBytes, rate: event.bytesPerSecond } };
    case "verified":
      return { ...progress, verified: true, verifiedSha: event.sha256 };
    case "extractProgress":
      return { ...progress, extract: { done: event.entriesDone, total: event.entriesTotal } };
    case "resumed":
    case "retrying":
    case "finished":
      return progress;
  }
}

function copyText(text: string, toast: string): void {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard?.writeText) return;
  clipboard.writeText(text).then(
    () => void toastStore.getState().push({ kind: "info", text: toast }),
    () => {},
  );
}

export function InstallDialogHost() {
  const request = useInstallDialog((s) => s.request);
  if (!request) return null;
  return <InstallDialog key={requestKey(request)} request={request} />;
}

export function InstallDialog({ request }: { request: InstallRequest }) {
  const navigate = useNavigate();
  const programs = usePrograms();
  const settings = useSettings();
  const program = programs.data?.programs.find((p) => p.id === request.programId) ?? null;
  const isModel = request.modelId !== undefined;
  const setupOffer = !isModel && Boolean(program?.setup) && program?.supportedOnThisPlatform === true;
  const [setupChoice, setSetupChoice] = useState<boolean | null>(null);
  const setupWanted = setupOffer && (setupChoice ?? settings.data?.onboarding?.applySetup !== false);

  const [stage, setStage] = useState<Stage>({ kind: "loading" });
  const stageRef = useRef(stage);
  stageRef.current = stage;
  const previewSeq = useRef(0);
  const alive = useRef(true);
  const retryRef = useRef<HTMLButtonElement>(null);

  const name = program?.name ?? ("plan" in stage && stage.plan ? stage.plan.programName : null) ?? request.programId;

  const close = () => installDialogStore.getState().close();

  const reload = () => {
    const seq = ++previewSeq.current;
    setStage({ kind: "loading" });
    const answer: Promise<InstallPlan | null> =
      request.modelId !== undefined
        ? installActions.modelPreview(request.modelId)
        : installActions.preview(request.version !== undefined ? { programId: request.programId, version: request.version } : { programId: request.programId });
    answer.then(
      (plan) => {
        if (!alive.current || seq !== previewSeq.current) return;
        if (plan) setStage({ kind: "review", plan });
        else setStage({ kind: "error", error: { kind: "notFound", entity: "plan", id: request.modelId ?? request.programId }, plan: null, progress: null });
      },
      (e: unknown) => {
        if (!alive.current || seq !== previewSeq.current) return;
        setStage({ kind: "error", error: normalizeError(e), plan: null, progress: null });
      },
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

  useEffect(() => {
    if (stage.kind === "error") retryRef.current?.focus();
  }, [stage.kind]);

  const chooseFolder = () => {
    installActions.chooseDir("programsDir").then(
      () => alive.current && reload(),
      () => alive.current && reload(),
    );
  };

  const start = async (plan: InstallPlan) => {
    const wanted = setupWanted;
    let progress = startProgress(plan, wanted);
    const update = (next: Progress) => {
      progress = next;
      if (alive.current) setStage((s) => (s.kind === "running" ? { ...s, progress: next } : s));
    };
    setStage({ kind: "running", plan, progress });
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
      if (alive.current) setStage({ kind: "done", plan, installation, setupCount, needsYou, progress });
      endWatch();
    } catch (e) {
      endWatch();
      if (alive.current) setStage({ kind: "error", error: normalizeError(e), plan, progress });
      invalidate("programs_list");
    }
  };

  const cancelJob = (progress: Progress) => {
    if (!progress.jobId || progress.cancelling) return;
    setStage((s) => (s.kind === "running" ? { ...s, progress: { ...s.progress, cancelling: true } } : s));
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

  const running = stage.kind === "running";
  const title = dialogTitle(stage.kind, name, "plan" in stage ? stage.plan : null);

  let body: ReactNode = null;
  let footer: ReactNode = null;
  let footerLead: ReactNode = null;
  switch (stage.kind) {
    case "loading":
      body = <p className="install-loading" role="status">{t.loading}</p>;
      footer = <Button onClick={close}>{texts.common.cancel}</Button>;
      break;
    case "review": {
      const plan = stage.plan;
      body = <Review plan={plan} name={name} program={program} onChooseFolder={chooseFolder} />;
      footerLead = (
        <div className="install-consent-block">
          <span className="t-label">{t.consentLabel}</span>
          {setupOffer && (
            <>
              <Checkbox label={t.setupOffer} checked={setupWanted} onChange={(v) => setSetupChoice(v)} testId="install-setup" />
              <p className="t-meta">{t.setupOfferHint}</p>
            </>
          )}
          <p className="t-meta" data-testid="install-consent">
            {t.consent}
          </p>
        </div>
      );
      footer = (
        <>
          <Button onClick={close}>{texts.common.cancel}</Button>
          <Button variant="primary" combo="mod+enter" data-testid="install-confirm" onClick={() => void start(plan)}>
            {plan.replaces !== null ? t.confirmUpdate : t.confirmInstall}
          </Button>
        </>
      );
      break;
    }
    case "running": {
      const { plan, progress } = stage;
      body = (
        <>
          <Phases plan={plan} progress={progress} name={name} done={false} showSetup={progress.setup !== "off"} />
          <p className="t-meta install-esc-hint">{t.escHint}</p>
        </>
      );
      footer = (
        <>
          <Button data-testid="install-background" onClick={close}>
            {t.background}
          </Button>
          <Button data-testid="install-cancel" disabled={progress.cancelling || progress.jobId === null} onClick={() => cancelJob(progress)}>
            {progress.cancelling ? t.cancelling : texts.common.cancel}
          </Button>
        </>
      );
      break;
    }
    case "done": {
      const { plan, progress, setupCount, needsYou } = stage;
      body = (
        <div data-testid="install-done" className="install-done">
          <FitText text={name.toUpperCase()} size={96} min={40} max={150} snap className="install-done-name" />
          <p className="install-done-line">{t.doneLine}</p>
          <Phases plan={plan} progress={progress} name={name} done showSetup={setupCount > 0 || needsYou} />
          {needsYou && (
            <Notice
              kind="warn"
              title={t.setupNeedsYou}
              actions={
                <Button
                  onClick={() => {
                    close();
                    navigate(`/programme/${request.programId}?tab=einrichtung`);
                  }}
                >
                  {t.viewSetup}
                </Button>
              }
            />
          )}
        </div>
      );
      footer = (
        <>
          <Button data-testid="install-close" onClick={close}>
            {texts.common.close}
          </Button>
          <Button variant="primary" combo="mod+enter" data-testid="install-launch" onClick={launch}>
            {isModel ? texts.common.close : t.launch(plan.programName)}
          </Button>
        </>
      );
      break;
    }
    case "error": {
      const view = errorView(stage.error);
      body = <ErrorBody error={stage.error} view={view} name={name} progress={stage.progress} />;
      footer = (
        <>
          <Button onClick={close}>{texts.common.close}</Button>
          <Button ref={retryRef} variant="primary" data-testid="install-retry" onClick={() => retry(view)}>
            {retryLabel(view)}
          </Button>
        </>
      );
      break;
    }
  }

  return (
    <Dialog
      open
      title={title}
      onClose={close}
      dismissible={!running}
      wide
      testId="install-dialog"
      onKeyDown={onKeyDown}
      footer={footer}
      footerLead={footerLead}
      className="install-dialog"
    >
      {body}
    </Dialog>
  );
}

function Review({
  plan,
  name,
  program,
  onChooseFolder,
}: {
  plan: InstallPlan;
  name: string;
  program: { latest: { version: string; releasedAt: string | null } | null } | null;
  onChooseFolder: () => void;
}) {
  const [whyOpen, setWhyOpen] = useState(false);
  const [fullHash, setFullHash] = useState(false);
  const released = program?.latest?.releasedAt;
  const urlPath = (() => {
    try {
      return new URL(plan.source.url).pathname;
    } catch {
      return plan.source.url;
    }
  })();
  const extra = Math.max(0, plan.target.requiredBytes - plan.artifact.size);
  const latest = program?.latest?.version;
  const l = texts.common.labels;
  return (
    <div className="install-review">
      <FactList
        facts={[
          {
            label: l.source,
            value: (
              <>
                <span className="data">{plan.source.host}</span> <span className="install-mark">{t.officialSource}</span>
              </>
            ),
            sub: (
              <>
                <Button variant="text" small aria-expanded={whyOpen} onClick={() => setWhyOpen(!whyOpen)}>
                  {t.whySource}
                </Button>
                {whyOpen && (
                  <p>
                    {plan.source.mirrorRedirects ? t.whySourceMirrors(plan.programName) : t.whySourceDirect(plan.programName)}{" "}
                    <span className="data">{urlPath}</span>
                  </p>
                )}
              </>
            ),
          },
          {
            label: l.version,
            value: `${t.versionLine(plan.version, t.channel[plan.channel] ?? plan.channel)}${released ? t.releasedOn(formatDate(released)) : ""}`,
          },
          {
            label: l.size,
            value: t.sizeLine(formatDownloadSize(plan.artifact.size), formatBytes(extra), driveOf(plan.target.dir), formatBytes(plan.target.availableBytes)),
          },
          {
            label: l.license,
            value: (
              <>
                {t.licenseLine(plan.license.spdx, plan.license.name)}{" "}
                <Button variant="text" small onClick={() => void programActions.openProgramPage(plan.programId, "license").catch(() => {})}>
                  {t.licenseText}
                </Button>
              </>
            ),
          },
          {
            label: l.checksum,
            value: (
              <>
                <span className="data">
                  {t.checksumPrefix}
                  {fullHash ? groupHex(plan.artifact.sha256).join(" ") : shortHash(plan.artifact.sha256)}
                </span>{" "}
                <Button variant="text" small onClick={() => setFullHash(!fullHash)}>
                  {fullHash ? t.showShort : t.showAll}
                </Button>{" "}
                <Button variant="text" small onClick={() => copyText(plan.artifact.sha256, t.copied)}>
                  {t.copyChecksum}
                </Button>
              </>
            ),
            sub: t.origin[plan.artifact.checksumOrigin],
          },
          {
            label: l.target,
            value: (
              <>
                <span className="data">{plan.target.dir}</span>{" "}
                <Button variant="text" small onClick={onChooseFolder}>
                  {t.change}
                </Button>
              </>
            ),
            sub: t.noAdmin,
          },
        ]}
      />
      <div className="install-notes">
        {latest !== undefined && latest !== plan.version && <Notice kind="info" title={t.newerUnchecked(name, latest, plan.version)} />}
        {plan.replaces !== null && <Notice kind="info" title={t.replaces(plan.programName, plan.replaces.version ?? "—")} />}
        {(plan.existing ?? []).map((e) => (
          <Notice key={e.id} kind="info" title={t.existing(plan.programName, e.version ?? "—")} />
        ))}
        {(plan.notes ?? []).map((n, i) => (
          <Notice key={`${n.kind}-${i}`} kind="info" title={n.kind === "intelMacOldRelease" ? t.notes.intelMacOldRelease(n.version) : t.notes[n.kind]()} />
        ))}
      </div>
    </div>
  );
}

type PhaseState = "done" | "running" | "pending";

function PhaseMark({ state }: { state: PhaseState }) {
  if (state === "done") return <Check size={16} aria-hidden className="phase-mark phase-done" />;
  if (state === "running") return <Loader size={16} aria-hidden className="phase-mark phase-running" />;
  return <Circle size={16} aria-hidden className="phase-mark phase-pending" />;
}

function Phases({ plan, progress, name, done, showSetup }: { plan: InstallPlan; progress: Progress; name: string; done: boolean; showSetup: boolean }) {
  const current = phaseIndex(progress.phase);
  const stateOf = (i: number): PhaseState => (done || i < current ? "done" : i === current ? "running" : "pending");
  const digest = progress.verifiedSha ?? plan.artifact.sha256;
  const groups = groupHex(digest);
  const checkState = stateOf(1);
  const [ticks, setTicks] = useState(0);
  const animating = checkState === "running" && !progress.verified;
  useEffect(() => {
    if (!animating) return;
    const id = setInterval(() => setTicks((n) => n + 1), DIGEST_TICK_MS);
    return () => clearInterval(id);
  }, [animating]);
  const lit = litGroups(ticks, groups.length, progress.verified || checkState === "done");

  const d = progress.download;
  const e = progress.extract;
  const loadState = stateOf(0);
  const loadDetail =
    loadState === "done"
      ? formatBytes(d.total)
      : `${t.downloadDetail(formatMegabytes(d.done), formatBytes(d.total))}${d.rate > 0 ? t.rateSuffix(formatRate(d.rate)) : ""}`;
  const checkDetail = checkState === "done" || progress.verified ? t.checksumOk : checkState === "running" ? t.checksumRunning : t.waiting;
  const installState = stateOf(2);
  const installDetail =
    installState === "done"
      ? t.finished
      : installState === "pending"
        ? t.waiting
        : progress.phase === "checkContent"
          ? t.checkingContent
          : progress.phase === "register"
            ? t.registering
            : t.extracting(e.done, e.total);
  const setupState = stateOf(3);
  const setupDetail =
    setupState === "done"
      ? progress.setup === "needsYou"
        ? t.setupNeedsYou
        : t.setupPhase.applied(progress.setupCount)
      : setupState === "running"
        ? t.setupPhase.applying(progress.setupCount)
        : t.setupPhase.pending;

  const rows: { label: string; state: PhaseState; detail: string; extra?: ReactNode }[] = [
    {
      label: t.phases.download,
      state: loadState,
      detail: loadDetail,
      extra: loadState === "running" && <ProgressBar thin value={d.total > 0 ? d.done / d.total : 0} label={t.phases.download} />,
    },
    {
      label: t.phases.verify,
      state: checkState,
      detail: checkDetail,
      extra: checkState !== "pending" && (
        <span className="install-digest data" aria-hidden>
          {groups.map((g, i) => (
            <span key={i} className={i < lit ? "digest-lit" : "digest-dim"}>
              {g}
            </span>
          ))}
        </span>
      ),
    },
    {
      label: t.phases.install,
      state: installState,
      detail: installDetail,
      extra: installState === "running" && progress.phase !== "checkContent" && progress.phase !== "register" && e.total !== null && e.total > 0 && (
        <ProgressBar thin value={e.done / e.total} label={t.phases.install} />
      ),
    },
  ];
  if (showSetup) rows.push({ label: t.phases.setup, state: setupState, detail: setupDetail });
  return (
    <ol className="install-phases" aria-label={t.phaseListLabel(name)} data-testid="install-phases">
      {rows.map((r) => (
        <li key={r.label} className={`install-phase phase-${r.state}`} data-state={r.state}>
          <PhaseMark state={r.state} />
          <span className="install-phase-label">
            {r.label}
            <span className="visually-hidden"> ({t.phaseState[r.state]})</span>
          </span>
          <span className="install-phase-detail t-meta">{r.detail}</span>
          {r.extra && <div className="install-phase-extra">{r.extra}</div>}
        </li>
      ))}
    </ol>
  );
}

function ErrorBody({ error, view, name, progress }: { error: AppError; view: ErrorView; name: string; progress: Progress | null }) {
  switch (view) {
    case "checksumMismatch": {
      const err = error as Extract<AppError, { kind: "checksumMismatch" }>;
      const blocks = compareBlocks(err.expected, err.actual);
      const c = t.checksumError;
      return (
        <div data-testid="checksum-error" className="install-error">
          <Notice
            kind="error"
            title={c.title}
            actions={
              <Button small onClick={() => copyText(c.details(name, err.file, err.expected, err.actual), c.copied)}>
                {c.copyDetails}
              </Button>
            }
          >
            <strong>{c.strong}</strong>
          </Notice>
          <Digest label={c.expected} groups={blocks.expected} marks={blocks.differs} />
          <Digest label={c.actual} groups={blocks.actual} marks={blocks.actualDiffers} />
          <p>{c.blocks(blocks.k, blocks.n)}</p>
          <p className="t-meta">{c.why}</p>
        </div>
      );
    }
    case "network": {
      const title = downloadFailureText(error, progress?.download);
      return (
        <Notice kind="error" title={title} testId="install-error-network">
          {t.networkError.text}
        </Notice>
      );
    }
    case "diskFull": {
      const err = error as Extract<AppError, { kind: "diskFull" }>;
      return (
        <Notice kind="error" title={t.diskFullError.title(driveOf(err.path), formatBytes(Math.max(0, err.neededBytes - err.availableBytes)))} testId="install-error-diskFull">
          {t.diskFullError.text}
        </Notice>
      );
    }
    case "programRunning":
      return (
        <Notice kind="warn" title={t.programRunning.title(name)} testId="install-error-programRunning">
          {t.programRunning.text(name)}
        </Notice>
      );
    case "cancelled":
      return (
        <Notice kind="info" title={t.cancelledError.title} testId="install-error-cancelled">
          {t.cancelledError.text}
        </Notice>
      );
    case "expired":
      return (
        <Notice kind="warn" title={t.expiredError.title} testId="install-error-expired">
          {t.expiredError.text}
        </Notice>
      );
    case "busy": {
      const d = describeError(error);
      return (
        <Notice kind="error" title={d.title} testId="install-error-busy">
          {d.text}
        </Notice>
      );
    }
    case "other": {
      const d = describeError(error);
      return (
        <Notice kind="error" title={d.title} testId="install-error-other">
          {[d.text, d.safe].filter(Boolean).join(" ")}
        </Notice>
      );
    }
  }
}

function Digest({ label, groups, marks }: { label: string; groups: string[]; marks: boolean[] }) {
  return (
    <div className="install-digest-block">
      <span className="t-label">{label}</span>
      <span className="install-digest data">
        {groups.map((g, i) => (
          <span key={i} className={marks[i] ? "digest-differs" : undefined} data-differs={marks[i] || undefined}>
            {g}
          </span>
        ))}
      </span>
    </div>
  );
}
