// The verdict and the report rows. Only one row is open at a time; rows that are met sit
// behind a toggle.
import { Button, Verdict } from "../../components";
import { findingText, sortChecks, summarizeChecks, type PrintFix, type ReportCheck } from "../../model/printRules";
import { texts } from "../../texts";
import type { PrintAction } from "./session";
import type { PrintCheckModel } from "./usePrintCheck";

const t = texts.print.view;
const STATE_GLYPH: Record<ReportCheck["state"], string> = { error: "✕", warning: "!", info: "i", ok: "✓", open: "○" };
const PLACEHOLDER_ROWS = 6;

export function PrintVerdict({ m }: { m: PrintCheckModel }) {
  if (m.phase === "noFile") return <Verdict kind="open" word={t.noFile} />;
  if (m.phase === "failed") return <Verdict kind="error" word={t.verdictFailed} count={texts.common.none} />;
  if (m.phase === "measuring") return <Verdict kind="open" word={t.measuring} count={texts.common.none} />;
  const s = summarizeChecks(m.checks);
  if (s.verdict === "ok") return <Verdict kind="ok" word={t.verdictOk} count={t.satisfied(s.satisfied)} />;
  const count = t.counts(s.warnings, s.errors) + (s.unchecked > 0 ? t.unchecked(s.unchecked) : "");
  return <Verdict kind={s.verdict === "error" ? "error" : "warn"} word={s.verdict === "error" ? t.verdictError : t.verdictWarning} count={count} />;
}

function ReportRow({ check, open, chosen, sourceUrl, dispatch }: { check: ReportCheck; open: boolean; chosen: ReadonlySet<PrintFix>; sourceUrl: string | null; dispatch: (a: PrintAction) => void }) {
  return (
    <li className={`print-row print-row-${check.state}`} data-check={check.id}>
      <button type="button" className="print-row-head" aria-expanded={open} onClick={() => dispatch({ type: "toggleRow", id: check.id })} data-row-head={check.id}>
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
            const fix = f.fix;
            return (
              <div key={`${f.ruleId}-${i}`} className="print-finding">
                <strong>{ft.title}</strong>
                <p>{ft.detail}</p>
                {fix !== null &&
                  (chosen.has(fix) ? (
                    <span className="t-meta">{t.fixWillApply}</span>
                  ) : (
                    <Button small onClick={() => dispatch({ type: "applyFix", fix })}>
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

export function ReportList({ m }: { m: PrintCheckModel }) {
  const { s, dispatch, summary } = m;
  if (m.phase === "noFile" || m.phase === "failed") return null;
  const waiting = m.phase === "measuring";
  return (
    <section aria-label={t.report}>
      <h3 className="t-label">{t.report}</h3>
      {waiting ? (
        <ul className="print-report">
          {Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
            <li key={i} className="print-row placeholder">
              {texts.common.none}
            </li>
          ))}
        </ul>
      ) : (
        <>
          <ul className="print-report" data-testid="print-report">
            {sortChecks(m.checks)
              .filter((c) => c.state !== "ok" || s.okOpen)
              .map((c) => (
                <ReportRow key={c.id} check={c} open={s.expandedId === c.id} chosen={s.chosenFixes} sourceUrl={m.profile?.source.urls[0] ?? null} dispatch={dispatch} />
              ))}
          </ul>
          {summary.satisfied - summary.infos > 0 && (
            <button type="button" className="print-section-toggle" aria-expanded={s.okOpen} onClick={() => dispatch({ type: "toggleOk" })}>
              {t.satisfied(summary.satisfied - summary.infos)}
            </button>
          )}
        </>
      )}
    </section>
  );
}
