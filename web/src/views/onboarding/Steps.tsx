// The bodies of the assistant's six steps. They read the session and call its actions; none keeps
// state of its own.
import { Fragment } from "react";
import { Button, Checkbox, FitText, Notice, ProgressBar, StatusWord, Verdict, type StatusKind, type VerdictKind } from "../../components";
import { downloadFailureText } from "../../model/errors";
import type { LibraryStatus, ProgramView } from "../../store";
import { texts } from "../../texts";
import { formatBytes, formatDownloadSize, formatInt, formatLoaded, knownChecksum, shortHash } from "../../texts/format";
import type { BatchItem } from "./batch";
import { batchOutcome, itemOutcome } from "./model";
import type { AssistantSession } from "./session";

const t = texts.onboarding;

// `total` is "none" while nothing is chosen and null when one chosen size is unknown.
export function ProgramsStep({ list, session, total }: { list: ProgramView[]; session: AssistantSession; total: number | null | "none" }) {
  const { selected } = session.state;
  return (
    <>
      <fieldset className="ob-programs">
        <legend className="t-label">{t.step1.group}</legend>
        {list.map((p) => (
          <div key={p.id} className="ob-program" data-testid={`ob-program-${p.id}`}>
            <Checkbox label={t.step1.labels[p.id] ?? p.name} checked={selected.includes(p.id)} onChange={(on) => session.select(p.id, on)} />
            <span className="data t-meta">{p.latest ? (formatDownloadSize(p.latest.downloadSize) ?? texts.common.sizeUnknown) : ""}</span>
            <FitText text={p.name} size={44} min={20} max={56} />
          </div>
        ))}
      </fieldset>
      <p data-testid="ob-size">{total === "none" ? t.step1.none : total === null ? t.step1.totalUnknown : t.step1.total(formatBytes(total))}</p>
    </>
  );
}

export function FolderStep({ folder, library, busy, choose, skip }: { folder: string | null; library: LibraryStatus | undefined; busy: boolean; choose: () => void; skip: () => void }) {
  if (folder)
    return (
      <>
        <p className="data" data-testid="ob-folder">{t.step2.chosen(folder)}</p>
        {library?.configured && <p className="t-meta">{t.step2.counts(library.entryCount, library.projectCount)}</p>}
        <Button onClick={choose} disabled={busy}>
          {t.step2.other}
        </Button>
      </>
    );
  return (
    <>
      <div className="ob-actions">
        <Button variant="primary" onClick={choose} disabled={busy} data-testid="ob-choose-folder">
          {t.step2.choose}
        </Button>
        <Button onClick={skip}>{t.step2.later}</Button>
      </div>
      <p className="t-meta">{t.step2.none}</p>
    </>
  );
}

export function ReviewStep({ session, nothingChosen }: { session: AssistantSession; nothingChosen: boolean }) {
  const { batch, expanded, applySetup } = session.state;
  if (nothingChosen) return <p>{t.step3.nothing}</p>;
  return (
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
            const checksum = knownChecksum(plan.artifact.sha256);
            return (
              <Fragment key={item.programId}>
                <tr>
                  <th scope="row">{item.name}</th>
                  <td>{plan.source.host}</td>
                  <td className="data">{plan.version}</td>
                  <td className="data">{formatDownloadSize(plan.artifact.size) ?? texts.common.none}</td>
                  <td>{plan.license.spdx}</td>
                  <td className="data">{checksum ? shortHash(checksum) : texts.common.none}</td>
                  <td>
                    <Button small aria-expanded={open} onClick={() => session.toggleDetails(item.programId)}>
                      {open ? t.step3.less : t.step3.details}
                    </Button>
                  </td>
                </tr>
                {open && (
                  <tr className="ob-review-details">
                    <td colSpan={7} className="data">{`${plan.target.dir} · ${checksum ?? texts.common.none}`}</td>
                  </tr>
                )}
              </Fragment>
            );
          })}
        </tbody>
      </table>
      <Checkbox label={t.step3.applySetup} checked={applySetup} onChange={session.setApplySetup} />
    </>
  );
}

function stateText(item: BatchItem): string {
  const s = t.step4;
  if (item.state === "running") return formatLoaded(item.downloaded, item.plan?.artifact.size);
  return s.states[item.state];
}

function stateBadge(item: BatchItem): [StatusKind, string] {
  const b = t.step4.badges;
  if (item.state === "done") return ["ok", b.done];
  if (item.state === "failed") return ["error", b.failed];
  if (item.state === "running") return ["plain", b.running];
  return ["open", b.other];
}

export function DownloadsStep({ batch }: { batch: BatchItem[] }) {
  const outcome = batchOutcome(batch);
  return (
    <>
      <ul className="ob-downloads" data-testid="ob-downloads">
        {batch.map((item) => {
          const [kind, word] = stateBadge(item);
          const state = stateText(item);
          const percent = `${Math.round(item.progress * 100)} %`;
          return (
            <li key={item.programId}>
              <FitText text={item.name} size={30} min={16} max={36} />
              <span className="ob-download-state">
                {item.state === "running" && (
                  <span className="ob-bar">
                    <ProgressBar thin value={item.progress} label={item.name} valueText={percent} />
                    <span className="data" aria-hidden>{percent}</span>
                  </span>
                )}
                {/* Where the state text already says the badge's word, the word is shown once, in the
                    badge's colour, and the badge keeps only its sign. */}
                <span className={word === state ? `data status-${kind}` : "data"} data-testid={`ob-state-${item.programId}`}>
                  {state}
                </span>
                <StatusWord kind={kind}>{word === state ? null : word}</StatusWord>
              </span>
              {item.state === "failed" && (
                <Notice kind="warn" title={t.step4.failed(item.name)}>
                  {item.error ? downloadFailureText(item.error, item.plan ? { done: item.downloaded, total: item.plan.artifact.size } : undefined) : undefined}
                </Notice>
              )}
            </li>
          );
        })}
      </ul>
      {outcome && (
        <p role="status" data-testid="ob-outcome">
          {outcome.kind === "allLoaded" ? t.step4.allDone : t.step4.partly(outcome.loaded, outcome.total)}
        </p>
      )}
    </>
  );
}

function setupText(item: BatchItem): string {
  const s = t.step5;
  if (item.setup === "off") return s.off;
  if (item.setup === "done") return s.applied(item.setupCount);
  if (item.setup === "needsYou") return s.needsYou;
  const outcome = itemOutcome(item);
  if (outcome === "installed") return s.applied(item.setupCount);
  return outcome === "waiting" ? s.waiting : s.notInstalled;
}

function setupBadge(item: BatchItem): [StatusKind, string] {
  const s = t.step5;
  if (item.setup === "done") return ["ok", s.current];
  if (item.setup === "needsYou") return ["warn", s.needsYou];
  switch (itemOutcome(item)) {
    case "failed":
      return ["error", s.failed];
    case "cancelled":
      return ["open", t.step4.states.cancelled];
    case "unavailable":
      return ["open", s.notLoaded];
    case "installed":
    case "waiting":
      return ["open", s.waiting];
  }
}

export function SetupStep({ batch, toProgram }: { batch: BatchItem[]; toProgram: (programId: string) => void }) {
  if (batch.length === 0) return <p>{t.step5.empty}</p>;
  return (
    <ul className="ob-setups">
      {batch.map((item) => {
        const [kind, word] = setupBadge(item);
        return (
          <li key={item.programId} data-testid="ob-setup">
            <span>{item.name}</span>
            <span>{setupText(item)}</span>
            <StatusWord kind={kind}>{word}</StatusWord>
            {item.setup === "needsYou" && (
              <Button small onClick={() => toProgram(item.programId)}>
                {t.step5.toProgram}
              </Button>
            )}
          </li>
        );
      })}
    </ul>
  );
}

const VERDICT_KINDS: Record<"ok" | "warning" | "error", VerdictKind> = { ok: "ok", warning: "warn", error: "error" };

export function ProbeStep({ imageUrl, summary }: { imageUrl: string | null; summary: { verdict: "ok" | "warning" | "error"; warnings: number } | null }) {
  return (
    <div className="ob-probe">
      {imageUrl && <img className="ob-sample" src={imageUrl} alt={t.step6.image} />}
      <div>
        {summary ? (
          <Verdict kind={VERDICT_KINDS[summary.verdict]} word={t.step6.verdicts[summary.verdict]} count={t.step6.count(t.step6.verdicts[summary.verdict], summary.warnings)} />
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
