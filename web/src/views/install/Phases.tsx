// The live phases of an install: download, checksum (its digest lights up group by group), install
// and, when wanted, the setup.
import { Check, Circle, Loader } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { ProgressBar } from "../../components";
import type { InstallPlan } from "../../store";
import { formatBytes, formatLoaded, formatRate, groupHex, knownChecksum, texts } from "../../texts";
import type { Progress } from "./installSession";
import { DIGEST_TICK_MS, litGroups, phaseIndex } from "./model";

const t = texts.install;

type PhaseState = "done" | "running" | "pending";

function PhaseMark({ state }: { state: PhaseState }) {
  if (state === "done") return <Check size={16} aria-hidden className="phase-mark phase-done" />;
  if (state === "running") return <Loader size={16} aria-hidden className="phase-mark phase-running" />;
  return <Circle size={16} aria-hidden className="phase-mark phase-pending" />;
}

export function Phases({ plan, progress, name, done, showSetup }: { plan: InstallPlan; progress: Progress; name: string; done: boolean; showSetup: boolean }) {
  const current = phaseIndex(progress.phase);
  const stateOf = (i: number): PhaseState => (done || i < current ? "done" : i === current ? "running" : "pending");
  // Without a checksum to compare there are no groups to light up; the row says so by its dash.
  const digest = knownChecksum(progress.verifiedSha) ?? knownChecksum(plan.artifact.sha256) ?? "";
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
      ? formatBytes(d.total > 0 ? d.total : d.done)
      : `${formatLoaded(d.done, d.total)}${d.rate > 0 ? t.rateSuffix(formatRate(d.rate)) : ""}`;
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
      extra: loadState === "running" && <ProgressBar thin value={d.total > 0 ? d.done / d.total : null} label={t.phases.download} />,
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
