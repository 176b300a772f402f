// The setup tab: a thin view over setupModel. The plan is asked for only while the tab is shown.
import { useEffect, useRef, useState } from "react";
import { Button, Checkbox, EmptyState, Notice, SelectField, StatusWord, type StatusKind } from "../../components";
import { describeError, normalizeError } from "../../model";
import { invalidate, mainActionStore, setupActions, type PlanComponent, type SetupPlan, toastStore, useSetupPreview, watchJob } from "../../store";
import { texts, truncateMiddle } from "../../texts";
import { OutputBar, type OutputState } from "../output/OutputBar";
import { installDialogStore } from "../../store/installDialog";
import { launchProgram } from "../../store/rowActions";
import type { ProgramRow } from "../../model/programRows";
import {
  type ApplyResult,
  applyRequest,
  barState,
  choicesFor,
  conflictOf,
  failedTarget,
  lastSegment,
  outputSummary,
  previewText,
  type Running,
  type SetupChoices,
  summaryText,
  totalOperations,
  undoToast,
} from "./setupModel";

const t = texts.programs.setup;
const EMPTY: SetupChoices = { planId: null, selected: new Set(), resolutions: {} };

const STATUS_KIND: Record<PlanComponent["status"], StatusKind> = {
  current: "ok",
  new: "info",
  outdated: "warn",
  userModified: "warn",
  partial: "warn",
};

export function SetupTab({ row }: { row: ProgramRow }) {
  const { program } = row;
  const scopes = program.setup?.scopes ?? [];
  if (program.installations.length === 0 || scopes.length === 0 || !program.setup)
    return (
      <EmptyState
        actions={
          <Button variant="primary" onClick={() => installDialogStore.getState().open({ programId: program.id })}>
            {t.installFirst(program.name)}
          </Button>
        }
      >
        {t.empty}
      </EmptyState>
    );
  return <SetupBody row={row} packId={program.setup.packId} />;
}

function SetupBody({ row, packId }: { row: ProgramRow; packId: string }) {
  const { program } = row;
  const scopes = program.setup?.scopes ?? [];
  const [scopeId, setScopeId] = useState<string | null>(null);
  const scope = scopes.find((s) => s.scopeId === scopeId) ?? scopes[0]!;
  const preview = useSetupPreview({ packId, scopeId: scope.scopeId });
  const plan: SetupPlan | null = preview.data ?? null;
  const [choices, setChoices] = useState<SetupChoices>(EMPTY);
  const [running, setRunning] = useState<Running | null>(null);
  const [result, setResult] = useState<ApplyResult | null>(null);
  const [undoing, setUndoing] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // Each new plan starts the selection over. The last apply result stays: the apply itself
  // changes the files and so brings a new plan, and its undo must stay reachable.
  if (plan && plan.planId !== choices.planId) setChoices(choicesFor(plan));
  const current = plan && plan.planId === choices.planId ? choices : plan ? choicesFor(plan) : EMPTY;

  const change = (next: SetupChoices) => {
    setChoices(next);
    setResult(null);
  };
  const toggle = (id: string, on: boolean) => {
    const selected = new Set(current.selected);
    if (on) selected.add(id);
    else selected.delete(id);
    change({ ...current, selected });
  };
  const resolve = (conflictId: string, choice: "overwrite" | "keepBoth" | "skip") =>
    change({ ...current, resolutions: { ...current.resolutions, [conflictId]: choice } });

  const apply = async () => {
    if (!plan || running) return;
    const req = applyRequest(plan, current);
    setRunning({ index: 0, total: totalOperations(plan, current) });
    try {
      const record = await setupActions.apply(req, (event) => {
        if (event.type === "started") watchJob(event.jobId, 5000);
        else if (event.type === "step" && alive.current) setRunning({ index: event.index, total: event.total });
      });
      if (alive.current) setResult(record);
      invalidate("programs_list", "setup_history");
    } catch (e) {
      const error = normalizeError(e);
      toastStore.getState().push({ kind: "error", text: describeError(error).title });
      if (error.kind === "planExpired") void preview.refetch();
    } finally {
      if (alive.current) setRunning(null);
    }
  };

  const undo = async () => {
    if (!result || undoing) return;
    setUndoing(true);
    try {
      const answer = await setupActions.undo(result.setupId);
      toastStore.getState().push({ kind: "info", text: undoToast(answer) });
      if (alive.current) setResult(null);
      invalidate("programs_list", "setup_history");
      void preview.refetch();
    } catch (e) {
      toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e)).title });
    } finally {
      if (alive.current) setUndoing(false);
    }
  };

  const bar = barState(plan, current, running, result, program.name);
  const launch = () => void launchProgram(program.name, program.id);
  let state: OutputState;
  switch (bar.kind) {
    case "running":
      state = { kind: "running", label: bar.label, progress: bar.progress };
      break;
    case "done":
      state = {
        kind: "done",
        message: bar.message,
        announce: bar.announce,
        actions: (
          <>
            {bar.undo && (
              <Button data-testid="setup-undo" disabled={undoing} onClick={() => void undo()}>
                {t.undo}
              </Button>
            )}
            <Button variant="action" combo="mod+enter" onClick={launch}>
              {t.launch(program.name)}
            </Button>
          </>
        ),
      };
      break;
    case "ready":
      state = { kind: "ready", label: bar.label, onRun: () => void apply() };
      break;
    case "blocked":
      state = { kind: "blocked", label: bar.label, reason: bar.reason, onJump: () => {} };
      break;
  }
  // The bar runs its own main action while ready or blocked; once done, Ctrl+Enter launches.
  const done = bar.kind === "done";
  const latestLaunch = useRef(launch);
  latestLaunch.current = launch;
  useEffect(() => {
    if (!done) return;
    const before = mainActionStore.getState().run;
    const run = () => latestLaunch.current();
    mainActionStore.getState().set(run);
    return () => {
      if (mainActionStore.getState().run === run) mainActionStore.getState().set(before);
    };
  }, [done]);

  return (
    <div className="program-setup">
      <div className="setup-head">
        <h2 className="t-section">{t.heading}</h2>
        <span className="t-meta" data-testid="setup-summary">
          {summaryText(plan)}
        </span>
      </div>
      {scopes.length > 1 && (
        <SelectField
          label={t.scopeLabel}
          value={scope.scopeId}
          options={scopes.map((s) => ({ value: s.scopeId, label: t.scope[s.scopeKind] ?? s.scopeKind }))}
          onChange={setScopeId}
          testId="setup-scope"
        />
      )}
      {plan?.programRunning && <Notice kind="warn" title={t.programRunning(program.name)} />}
      {preview.error && (
        <Notice
          kind="error"
          title={describeError(preview.error).title}
          actions={
            <Button small onClick={() => void preview.refetch()}>
              {texts.common.retry}
            </Button>
          }
        >
          {describeError(preview.error).text}
        </Notice>
      )}
      {plan && (
        <table className="setup-table" data-testid="setup-table">
          <thead>
            <tr>
              <th scope="col">
                <span className="visually-hidden">{t.columns.select}</span>
              </th>
              <th scope="col">{t.columns.component}</th>
              <th scope="col">{t.columns.preview}</th>
              <th scope="col">{t.columns.target}</th>
              <th scope="col">{t.columns.status}</th>
            </tr>
          </thead>
          <tbody>
            {plan.components.flatMap((c) => {
              const selected = current.selected.has(c.id);
              const failed = failedTarget(c, result);
              const conflict = conflictOf(plan, c.id);
              const rows = [
                <tr key={c.id} data-testid={`setup-row-${c.id}`}>
                  <td>
                    <Checkbox label={<span className="visually-hidden">{c.label}</span>} checked={selected} onChange={(on) => toggle(c.id, on)} testId={`setup-select-${c.id}`} />
                  </td>
                  <td>
                    {c.label}
                    {c.optional && <span className="t-meta">{t.optional}</span>}
                  </td>
                  <td>
                    <Preview component={c} />
                  </td>
                  <td className="data">{c.operations[0] ? truncateMiddle(c.operations[0].target, 40) : "—"}</td>
                  <td>
                    {failed ? <StatusWord kind="error">{t.failed}</StatusWord> : <StatusWord kind={STATUS_KIND[c.status]}>{t.status[c.status]}</StatusWord>}
                  </td>
                </tr>,
              ];
              if (selected && c.status === "userModified" && conflict)
                rows.push(
                  <tr key={`${c.id}-choice`} className="setup-choice-row">
                    <td />
                    <td colSpan={4}>
                      <fieldset className="setup-choice">
                        <legend>{t.choiceFor(c.label)}</legend>
                        {(["overwrite", "keepBoth", "skip"] as const).map((choice) => (
                          <label key={choice} className="radio">
                            <input
                              type="radio"
                              name={`choice-${conflict.conflictId}`}
                              checked={(current.resolutions[conflict.conflictId] ?? "keepBoth") === choice}
                              onChange={() => resolve(conflict.conflictId, choice)}
                            />
                            <span>{t.choice[choice](conflict.keepBothName)}</span>
                          </label>
                        ))}
                        <p className="t-meta">{t.choiceHint}</p>
                      </fieldset>
                    </td>
                  </tr>,
                );
              if (failed)
                rows.push(
                  <tr key={`${c.id}-failed`}>
                    <td />
                    <td colSpan={4}>
                      <Notice kind="error" title={t.locked(lastSegment(failed), program.name)} testId={`setup-failure-${c.id}`} />
                    </td>
                  </tr>,
                );
              return rows;
            })}
          </tbody>
        </table>
      )}
      <OutputBar
        target={t.target}
        summary={plan ? outputSummary(plan, current).map((s) => ({ label: s.label, value: s.value })) : []}
        state={state}
        testId="setup-output"
      />
    </div>
  );
}

function Preview({ component }: { component: PlanComponent }) {
  const p = previewText(component);
  if ("text" in p) return <span>{p.text}</span>;
  return (
    <span className="setup-swatches" role="img" aria-label={t.colorsLabel(p.swatches.length)}>
      {p.swatches.map((hex, i) => (
        <span key={i} className="setup-swatch" style={{ background: hex }} />
      ))}
      <span aria-hidden> {t.colors(p.swatches.length)}</span>
    </span>
  );
}
