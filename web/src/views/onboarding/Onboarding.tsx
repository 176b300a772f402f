// The first-start assistant under "/erststart": a splash, six steps and a summary. Its progress is
// saved into the settings on every step change; the installs it starts go on in the core when the
// route is left.
import "./onboarding.css";
import { useQueryClient } from "@tanstack/react-query";
import { Fragment, useCallback, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { Button, Checkbox, FitText, Notice, ProgressBar, StatusWord, Verdict, type StatusKind, type VerdictKind } from "../../components";
import { applySetupAfterInstall } from "../install/applySetup";
import { describeError } from "../../model/errors";
import {
  commandQueryKey,
  droppedFilesStore,
  installActions,
  mainActionStore,
  onboardingActions,
  useCommand,
  usePrograms,
  useSettings,
  watchJob,
  type AppError,
  type OnboardingPatch,
  type ProgramView,
  type Settings,
} from "../../store";
import { texts } from "../../texts";
import { formatBytes, formatInt, formatMegabytes, nowIso, shortHash } from "../../texts/format";
import { buildReportChecks, summarizeChecks } from "../../model/printRules";
import { batchReducer, batchSettled, previewsReady, type BatchItem } from "./batch";
import { useRootChoice } from "./ChooseRoot";
import { scalePosition, schedule, SCALE_MINUTES } from "./schedule";

const t = texts.onboarding;
const INSTALL_WATCH_MS = 600_000;
const SUMMARY = 7;

// The channel step: the theme's beat, 0 under reduced motion; 800 ms when it cannot be read.
export function channelStepMs(value: string): number {
  const v = value.trim();
  const m = /^(-?[\d.]+)(ms|s)$/.exec(v);
  if (!m) return 800;
  const n = Number(m[1]);
  if (!Number.isFinite(n) || n < 0) return 800;
  return m[2] === "s" ? n * 1000 : n;
}

function readChannelStep(): number {
  if (typeof document === "undefined") return 800;
  return channelStepMs(getComputedStyle(document.documentElement).getPropertyValue("--d-beat"));
}

export function resumeStep(status: string | undefined, step: number | undefined): number {
  return status === "inProgress" && (step ?? 0) > 0 ? Math.min(3, step ?? 0) : 0;
}

// ---- splash ----

function Splash({ version, onStart, onLater }: { version: string | null; onStart: () => void; onLater: () => void }) {
  const d = useMemo(readChannelStep, []);
  const [channel, setChannel] = useState(d === 0 ? 3 : 1);
  const [done, setDone] = useState(d === 0);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const start = useRef<HTMLButtonElement>(null);

  const stop = useCallback(() => {
    for (const id of timers.current) clearTimeout(id);
    timers.current = [];
    setChannel(3);
    setDone(true);
  }, []);

  useEffect(() => {
    if (d === 0) return;
    timers.current = [
      setTimeout(() => setChannel(2), d),
      setTimeout(() => setChannel(3), 2 * d),
      setTimeout(() => setDone(true), 3 * d),
    ];
    return () => {
      for (const id of timers.current) clearTimeout(id);
    };
  }, [d]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (!done) {
        event.preventDefault();
        stop();
      } else if (event.key === "Enter" && !event.shiftKey && document.activeElement === document.body) {
        event.preventDefault();
        onStart();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [done, stop, onStart]);

  useEffect(() => {
    if (done) start.current?.focus();
  }, [done]);

  const line = t.splash.line(version);
  return (
    <section
      className={`kennung kennung-channel-${channel}`}
      data-testid="kennung"
      aria-label={t.splash.label}
      onPointerDown={() => {
        if (!done) stop();
      }}
    >
      <svg className="kennung-card" viewBox="0 0 1200 800" aria-hidden>
        {Array.from({ length: 13 }, (_, i) => (
          <line key={`v${i}`} x1={i * 100} y1={0} x2={i * 100} y2={800} />
        ))}
        {Array.from({ length: 9 }, (_, i) => (
          <line key={`h${i}`} x1={0} y1={i * 100} x2={1200} y2={i * 100} />
        ))}
        <circle cx={600} cy={400} r={340} fill="none" />
        <circle cx={600} cy={400} r={6} className="kennung-dot" />
        <line x1={570} y1={400} x2={630} y2={400} />
        <line x1={600} y1={370} x2={600} y2={430} />
      </svg>
      <div className="kennung-words">
        {t.splash.words.map((w) => (
          <FitText key={w} text={w} size={260} min={60} max={420} snap />
        ))}
      </div>
      <p className="kennung-line data">{line}</p>
      <ol className="kennung-bars" aria-hidden>
        {t.splash.channels.map((c, i) => (
          <li key={c} className={i + 1 === channel ? "current" : undefined}>
            {c}
          </li>
        ))}
      </ol>
      <p className="kennung-channel data" data-testid="kennung-channel">{t.splash.channel(channel)}</p>
      <div className="kennung-foot">
        {done ? (
          <Button ref={start} variant="primary" onClick={onStart} data-testid="kennung-start">
            {t.splash.start}
          </Button>
        ) : (
          <p className="t-meta">{t.splash.skipHint}</p>
        )}
        <Button onClick={onLater} data-testid="kennung-later">
          {t.later}
        </Button>
      </div>
      <p className="visually-hidden" aria-live="polite">{done ? line : ""}</p>
    </section>
  );
}

// ---- schedule ----

function ScheduleView({ step, selectedSizes, batch }: { step: number; selectedSizes: (number | null)[]; batch: BatchItem[] }) {
  const [now, setNow] = useState(() => Date.now());
  const downloading = batch.some((i) => i.state === "running");
  useEffect(() => {
    if (!downloading) return;
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [downloading]);
  const s = schedule({ step, selectedSizes, batch, nowMs: now });
  const pct = (m: number) => `${scalePosition(m) * 100}%`;
  return (
    <div className="ob-schedule">
      <div className="ob-scale" aria-hidden>
        {[0, 5, 10, 15, 20, 25, 30].map((m) => (
          <span key={m} className="ob-tick" style={{ left: pct(m) }}>
            {m === SCALE_MINUTES ? t.scaleEnd : m}
          </span>
        ))}
        {s.segments.map((seg) => (
          <span
            key={seg.step}
            className={`ob-segment ob-track-${seg.track} ${seg.state}`}
            style={{ left: pct(seg.from), width: `${(scalePosition(seg.to) - scalePosition(seg.from)) * 100}%` }}
            title={seg.track === 2 ? t.backgroundTrack : undefined}
          />
        ))}
        <span className="ob-needle" style={{ left: pct(s.needle) }} />
      </div>
      <p className="t-meta" data-testid="ob-remaining">{s.remainingText}</p>
      <ol className="ob-legend">
        {t.legend.map((name, i) => {
          const state = s.segments[i]?.state ?? "todo";
          return (
            <li key={name} className={state}>
              {name} <span className="visually-hidden">({t.legendStates[state]})</span>
            </li>
          );
        })}
      </ol>
    </div>
  );
}

// ---- the assistant ----

function stateText(item: BatchItem): string {
  const s = t.step4;
  if (item.state === "running") return s.runningState(formatMegabytes(item.downloaded), formatBytes(item.plan?.artifact.size ?? 0));
  return s.states[item.state];
}

function stateBadge(item: BatchItem): [StatusKind, string] {
  const b = t.step4.badges;
  if (item.state === "done") return ["ok", b.done];
  if (item.state === "failed") return ["error", b.failed];
  if (item.state === "running") return ["plain", b.running];
  return ["open", b.other];
}

function setupText(item: BatchItem): string {
  const s = t.step5;
  if (item.setup === "off") return s.off;
  if (item.setup === "done") return s.applied(item.setupCount);
  if (item.setup === "needsYou") return s.needsYou;
  return item.state === "done" ? s.applied(item.setupCount) : s.waiting;
}

function setupBadge(item: BatchItem): [StatusKind, string] {
  const s = t.step5;
  if (item.setup === "done") return ["ok", s.current];
  if (item.setup === "needsYou") return ["warn", s.needsYou];
  if (item.state === "failed") return ["error", s.failed];
  return ["open", s.waiting];
}

const VERDICT_KINDS: Record<"ok" | "warning" | "error", VerdictKind> = { ok: "ok", warning: "warn", error: "error" };

export default function Onboarding() {
  const navigate = useNavigate();
  const cache = useQueryClient();
  const settings = useSettings();
  const programs = usePrograms();
  const library = useCommand("library_status");
  const appInfo = useCommand("app_info");
  const [step, setStep] = useState<number | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [applySetup, setApplySetup] = useState(true);
  const [expanded, setExpanded] = useState<string[]>([]);
  const [batch, dispatch] = useReducer(batchReducer, []);
  const started = useRef(false);
  const latest = useRef({ selected, applySetup, step });
  latest.current = { selected, applySetup, step };

  // Once the settings have loaded, the assistant starts or resumes.
  useEffect(() => {
    if (step !== null || !settings.data) return;
    const o = settings.data.onboarding;
    setSelected(o.selectedPrograms);
    setApplySetup(o.applySetup);
    setStep(resumeStep(o.status, o.step));
  }, [settings.data, step]);

  useEffect(() => {
    document.title = step === SUMMARY ? t.readyTitle : t.windowTitle;
  }, [step]);

  const save = useCallback(
    (patch: OnboardingPatch) =>
      onboardingActions.save(patch).then((s: Settings) => {
        cache.setQueryData(commandQueryKey("settings_get"), s);
      }),
    [cache],
  );

  const goTo = useCallback(
    (next: number) => {
      setStep(next);
      const { selected: sel, applySetup: apply } = latest.current;
      // A failed save is ignored: the next step change saves again.
      save({ status: "inProgress", step: Math.min(next, 6), selectedPrograms: sel, applySetup: apply }).catch(() => {});
    },
    [save],
  );

  const leave = useCallback(
    async (patch: OnboardingPatch, route: string) => {
      await save(patch).catch(() => {});
      await cache.invalidateQueries({ queryKey: ["settings_get"] });
      void navigate(route, { replace: true });
    },
    [cache, navigate, save],
  );
  const later = () => {
    const s = latest.current;
    void leave({ status: "inProgress", step: Math.min(s.step ?? 0, 6), selectedPrograms: s.selected, applySetup: s.applySetup }, "/start");
  };
  const finish = (route: string) => {
    const s = latest.current;
    void leave({ status: "done", step: 6, selectedPrograms: s.selected, applySetup: s.applySetup }, route);
  };

  const list: ProgramView[] = programs.data?.programs ?? [];
  // Only what the program list knows can be installed; a saved id it lacks counts as not chosen.
  const chosen = list.filter((p) => selected.includes(p.id));
  const selectedSizes = chosen.map((p) => p.latest?.downloadSize ?? null);
  const R = selectedSizes.reduce<number>((sum, n) => sum + (n ?? 0), 0);
  const folder = library.data?.root ?? null;
  const root = useRootChoice();

  // Step 3: the batch is filled once per visit, and every preview starts at once.
  useEffect(() => {
    if (step !== 3 || batch.length > 0 || chosen.length === 0) return;
    dispatch({ type: "fill", programs: chosen.map((p) => ({ id: p.id, name: p.name })), applySetup });
    for (const p of chosen)
      installActions
        .preview({ programId: p.id })
        .then((plan) => dispatch({ type: "plan", programId: p.id, plan }))
        .catch((error: unknown) => dispatch({ type: "planFailed", programId: p.id, error: error as AppError }));
  }, [step, batch.length, chosen, applySetup]);

  const startAll = () => {
    if (started.current) return;
    started.current = true;
    const apply = latest.current.applySetup;
    for (const item of batch) {
      const plan = item.plan;
      if (item.state !== "pending" || !plan) continue;
      const id = item.programId;
      dispatch({ type: "start", programId: id, at: Date.now() });
      const consent = { planId: plan.planId, sha256: plan.artifact.sha256, licenseSpdx: plan.license.spdx, targetDir: plan.target.dir, acceptedAt: nowIso() };
      installActions
        .start({ planId: plan.planId, consent }, (event) => {
          if (event.type === "started") watchJob(event.jobId, INSTALL_WATCH_MS);
          dispatch({ type: "event", programId: id, event });
        })
        .then(async (installation) => {
          dispatch({ type: "installed", programId: id, installation });
          if (!apply) return;
          dispatch({ type: "setupStarted", programId: id });
          const r = await applySetupAfterInstall(id, installation.id);
          dispatch({ type: "setupEnded", programId: id, count: r.count, needsYou: r.needsYou });
        })
        .catch((error: unknown) => dispatch({ type: "installFailed", programId: id, error: error as AppError }));
    }
    goTo(4);
  };

  // Step 6: the first sample through the print check.
  const samples = useCommand("samples_list", { enabled: step === 6 });
  const profiles = useCommand("print_profiles_list", { staleTime: 60_000, enabled: step === 6 });
  const sample = samples.data?.samples[0] ?? null;
  const profile = profiles.data?.[0];
  const analysis = useCommand(
    "printcheck_analyze",
    { req: { handleId: sample?.handle.id ?? "", profileId: profile?.id ?? "", garmentColorId: "schwarz" } },
    { enabled: step === 6 && sample !== null && profile !== undefined, retry: false },
  );
  const summary = analysis.data && profile ? summarizeChecks(buildReportChecks(analysis.data, profile)) : null;

  // ---- the primary action of each step ----
  const primary: { label: string; run: (() => void) | null } = (() => {
    switch (step) {
      case 1:
        return { label: texts.common.next, run: () => goTo(2) };
      case 2:
        return { label: texts.common.next, run: () => goTo(3) };
      case 3:
        if (chosen.length === 0) return { label: texts.common.next, run: () => goTo(6) };
        return { label: t.step3.start, run: previewsReady(batch) && !started.current ? startAll : null };
      case 4:
        return { label: batchSettled(batch) ? texts.common.next : t.step4.goOn, run: () => goTo(5) };
      case 5:
        return { label: texts.common.next, run: () => goTo(6) };
      case 6:
        return { label: texts.common.next, run: () => goTo(SUMMARY) };
      default:
        return { label: "", run: null };
    }
  })();
  const primaryRun = useRef(primary.run);
  primaryRun.current = primary.run;
  const hasPrimary = primary.run !== null;
  useEffect(() => {
    if (!hasPrimary) return;
    const run = () => primaryRun.current?.();
    mainActionStore.getState().set(run);
    return () => {
      if (mainActionStore.getState().run === run) mainActionStore.getState().set(null);
    };
  }, [hasPrimary, step]);

  if (step === null) return <div className="onboarding-loading" />;
  if (step === 0)
    return (
      <>
        <Splash version={appInfo.data?.appVersion ?? null} onStart={() => goTo(1)} onLater={later} />
        {root.dialog}
      </>
    );
  if (step === SUMMARY) return <Summary batch={batch} folder={folder} onDone={() => finish("/start")} />;

  let title: string;
  let help: string | null = null;
  let body: ReactNode;
  switch (step) {
    case 1:
      title = t.step1.title;
      help = t.step1.help;
      body = (
        <>
          <fieldset className="ob-programs">
            <legend className="t-label">{t.step1.group}</legend>
            {list.map((p) => (
              <div key={p.id} className="ob-program" data-testid={`ob-program-${p.id}`}>
                <Checkbox
                  label={t.step1.labels[p.id] ?? p.name}
                  checked={selected.includes(p.id)}
                  onChange={(on) => setSelected((s) => (on ? [...s.filter((x) => x !== p.id), p.id] : s.filter((x) => x !== p.id)))}
                />
                <span className="data t-meta">{p.latest?.downloadSize ? formatBytes(p.latest.downloadSize) : ""}</span>
                <FitText text={p.name} size={44} min={20} max={56} />
              </div>
            ))}
          </fieldset>
          <p data-testid="ob-size">{chosen.length === 0 ? t.step1.none : t.step1.total(formatBytes(R))}</p>
        </>
      );
      break;
    case 2:
      title = t.step2.title;
      help = t.step2.help;
      body = folder ? (
        <>
          <p className="data" data-testid="ob-folder">{t.step2.chosen(folder)}</p>
          {library.data?.configured && (
            <p className="t-meta">{t.step2.counts(formatInt(library.data.entryCount), formatInt(library.data.projectCount))}</p>
          )}
          <Button onClick={() => void root.start()} disabled={root.busy}>
            {t.step2.other}
          </Button>
        </>
      ) : (
        <>
          <div className="ob-actions">
            <Button variant="primary" onClick={() => void root.start()} disabled={root.busy} data-testid="ob-choose-folder">
              {t.step2.choose}
            </Button>
            <Button onClick={() => goTo(3)}>{t.step2.later}</Button>
          </div>
          <p className="t-meta">{t.step2.none}</p>
        </>
      );
      break;
    case 3:
      title = t.step3.title;
      body =
        chosen.length === 0 ? (
          <p>{t.step3.nothing}</p>
        ) : (
          <>
            <p className="t-meta">{t.step3.help}</p>
            {batch.some((i) => !i.plan && !i.planError) && <p role="status">{t.step3.previewing}</p>}
            <table className="ob-review" data-testid="ob-review">
              <thead>
                <tr>
                  {t.step3.columns.map((c) => (
                    <th key={c} scope="col">{c}</th>
                  ))}
                  <th scope="col"><span className="visually-hidden">{t.step3.details}</span></th>
                </tr>
              </thead>
              <tbody>
                {batch.map((item) => {
                  const plan = item.plan;
                  if (!plan)
                    return (
                      <tr key={item.programId}>
                        <th scope="row">{item.name}</th>
                        <td colSpan={6}>{item.planError ? t.step3.noPlan(item.name) : t.step3.checking}</td>
                      </tr>
                    );
                  const open = expanded.includes(item.programId);
                  return (
                    <Fragment key={item.programId}>
                      <tr>
                        <th scope="row">{item.name}</th>
                        <td>{plan.source.host}</td>
                        <td className="data">{plan.version}</td>
                        <td className="data">{formatBytes(plan.artifact.size)}</td>
                        <td>{plan.license.spdx}</td>
                        <td className="data">{shortHash(plan.artifact.sha256)}</td>
                        <td>
                          <Button small aria-expanded={open} onClick={() => setExpanded((e) => (open ? e.filter((x) => x !== item.programId) : [...e, item.programId]))}>
                            {open ? t.step3.less : t.step3.details}
                          </Button>
                        </td>
                      </tr>
                      {open && (
                        <tr className="ob-review-details">
                          <td colSpan={7} className="data">{`${plan.target.dir} · ${plan.artifact.sha256}`}</td>
                        </tr>
                      )}
                    </Fragment>
                  );
                })}
              </tbody>
            </table>
            <Checkbox label={t.step3.applySetup} checked={applySetup} onChange={setApplySetup} />
          </>
        );
      break;
    case 4:
      title = t.step4.title;
      help = t.step4.help;
      body = (
        <>
          <ul className="ob-downloads" data-testid="ob-downloads">
            {batch.map((item) => {
              const [kind, word] = stateBadge(item);
              return (
                <li key={item.programId}>
                  <FitText text={item.name} size={30} min={16} max={36} />
                  {item.state === "running" && (
                    <span className="ob-bar">
                      <ProgressBar thin value={item.progress} label={item.name} valueText={`${Math.round(item.progress * 100)} %`} />
                      <span className="data" aria-hidden>{`${Math.round(item.progress * 100)} %`}</span>
                    </span>
                  )}
                  <span className="data" data-testid={`ob-state-${item.programId}`}>{stateText(item)}</span>
                  <StatusWord kind={kind}>{word}</StatusWord>
                  {item.state === "failed" && (
                    <Notice kind="warn" title={t.step4.failed(item.name)}>
                      {item.error ? describeError(item.error).text : undefined}
                    </Notice>
                  )}
                </li>
              );
            })}
          </ul>
          {batchSettled(batch) && <p role="status">{t.step4.allDone}</p>}
        </>
      );
      break;
    case 5:
      title = t.step5.title;
      help = t.step5.help;
      body =
        batch.length === 0 ? (
          <p>{t.step5.empty}</p>
        ) : (
          <ul className="ob-setups">
            {batch.map((item) => {
              const [kind, word] = setupBadge(item);
              return (
                <li key={item.programId} data-testid="ob-setup">
                  <span>{item.name}</span>
                  <span>{setupText(item)}</span>
                  <StatusWord kind={kind}>{word}</StatusWord>
                  {item.setup === "needsYou" && (
                    <Button
                      small
                      onClick={() => {
                        const s = latest.current;
                        void save({ status: "inProgress", step: 5, selectedPrograms: s.selected, applySetup: s.applySetup })
                          .catch(() => {})
                          .then(() => navigate(`/programme/${item.programId}?tab=einrichtung`));
                      }}
                    >
                      {t.step5.toProgram}
                    </Button>
                  )}
                </li>
              );
            })}
          </ul>
        );
      break;
    default:
      title = t.step6.title;
      help = t.step6.help;
      body = (
        <div className="ob-probe">
          {sample?.handle.url && <img className="ob-sample" src={sample.handle.url} alt={t.step6.image} />}
          <div>
            {summary ? (
              <Verdict
                kind={VERDICT_KINDS[summary.verdict]}
                word={t.step6.verdicts[summary.verdict]}
                count={t.step6.count(t.step6.verdicts[summary.verdict], summary.warnings)}
              />
            ) : (
              <p role="status">{t.step6.checking}</p>
            )}
            <ol className="ob-explain">
              {t.step6.explain.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ol>
          </div>
        </div>
      );
  }

  const foot = (
    <footer className="ob-foot">
      <span className="t-meta">{t.stepOf(step)}</span>
      {(step === 2 || step === 3) && <Button onClick={() => goTo(step - 1)}>{texts.common.back}</Button>}
      {step === 6 && (
        <>
          <Button
            onClick={() => {
              if (sample) droppedFilesStore.getState().push([sample.handle]);
              finish("/druck");
            }}
            data-testid="ob-open-print"
          >
            {t.step6.openPrint}
          </Button>
          <Button onClick={() => goTo(SUMMARY)} data-testid="ob-skip-probe">
            {t.step6.skip}
          </Button>
        </>
      )}
      <Button variant="primary" combo="mod+Enter" disabled={primary.run === null} onClick={() => primary.run?.()} data-testid="ob-next">
        {primary.label}
      </Button>
    </footer>
  );

  return (
    <div className="onboarding" data-testid="screen-onboarding">
      <header className="ob-head">
        <FitText text={t.brand} size={20} min={12} max={22} />
        <ScheduleView step={step} selectedSizes={selectedSizes} batch={batch} />
        <Button onClick={later} data-testid="ob-later">
          {t.later}
        </Button>
      </header>
      <main className="ob-main" aria-label={t.stepOf(step)} id="main" tabIndex={-1}>
        <h1 className="t-title">{title}</h1>
        {help && <p className="t-meta">{help}</p>}
        {body}
      </main>
      {foot}
      {root.dialog}
    </div>
  );
}

function Summary({ batch, folder, onDone }: { batch: BatchItem[]; folder: string | null; onDone: () => void }) {
  const r = t.ready;
  const done = useRef<HTMLButtonElement>(null);
  useEffect(() => done.current?.focus(), []);
  return (
    <div className="onboarding ob-ready" data-testid="screen-ready">
      <div data-testid="ready-band" className="ob-ready-band">
        <FitText text={r.band} size={180} min={48} max={320} />
      </div>
      <ul className="ob-ready-strip data">
        {batch.map((item) => {
          const name = item.name.toLocaleUpperCase("de-DE");
          const version = item.installation?.version ?? "";
          const text =
            item.state === "done"
              ? item.setup === "done"
                ? r.setUp(name, version)
                : r.installed(name, version)
              : r.notLoaded(name);
          return <li key={item.programId}>{text}</li>;
        })}
        {folder && <li>{r.folder(folder)}</li>}
        <li>{r.templates}</li>
      </ul>
      <Button ref={done} variant="primary" onClick={onDone} data-testid="ready-done">
        {r.done}
      </Button>
    </div>
  );
}
