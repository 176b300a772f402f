// The setup tab: a thin view over setupModel. The plan is asked for only while the tab is shown.
import { useEffect, useReducer, useRef } from "react";
import { Button, EmptyState, Notice, OutputBar, type OutputState, SelectField } from "../../components";
import { describeError, normalizeError } from "../../model";
import { invalidate, setupActions, useMainAction, type SetupPlan, toastStore, useSetupPreview, watchJob } from "../../store";
import { texts } from "../../texts";
import { installDialogStore } from "../../store/installDialog";
import { launchProgram } from "../../store/rowActions";
import type { ProgramRow } from "../../model/programRows";
import { applyRequest, barState, outputSummary, summaryText, totalOperations, undoToast } from "./setupModel";
import { currentChoices, INITIAL_SETUP, setupReducer } from "./setupSession";
import { SetupTable } from "./SetupTable";

const t = texts.programs.setup;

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
  const [session, dispatch] = useReducer(setupReducer, INITIAL_SETUP);
  const { running, result, undoing } = session;
  const scope = scopes.find((s) => s.scopeId === session.scopeId) ?? scopes[0]!;
  const preview = useSetupPreview({ packId, scopeId: scope.scopeId });
  const plan: SetupPlan | null = preview.data ?? null;
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  if (plan && plan.planId !== session.choices.planId) dispatch({ type: "plan", plan });
  const current = currentChoices(session.choices, plan);

  const apply = async () => {
    if (!plan || running) return;
    const req = applyRequest(plan, current);
    dispatch({ type: "applyStarted", total: totalOperations(plan, current) });
    try {
      const record = await setupActions.apply(req, (event) => {
        if (event.type === "started") watchJob(event.jobId, 5000);
        else if (event.type === "step" && alive.current) dispatch({ type: "step", index: event.index, total: event.total });
      });
      if (alive.current) dispatch({ type: "applied", result: record });
      invalidate("programs_list", "setup_history");
    } catch (e) {
      const error = normalizeError(e);
      toastStore.getState().push({ kind: "error", text: describeError(error).title });
      if (error.kind === "planExpired") void preview.refetch();
    } finally {
      if (alive.current) dispatch({ type: "applyEnded" });
    }
  };

  const undo = async () => {
    if (!result || undoing) return;
    dispatch({ type: "undoStarted" });
    try {
      const answer = await setupActions.undo(result.setupId);
      toastStore.getState().push({ kind: "info", text: undoToast(answer) });
      if (alive.current) dispatch({ type: "undone" });
      invalidate("programs_list", "setup_history");
      void preview.refetch();
    } catch (e) {
      toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e)).title });
    } finally {
      if (alive.current) dispatch({ type: "undoEnded" });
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
  useMainAction(bar.kind === "done" ? launch : null);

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
          onChange={(id) => dispatch({ type: "scope", id })}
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
        <SetupTable
          plan={plan}
          current={current}
          result={result}
          programName={program.name}
          toggle={(id, on) => dispatch({ type: "toggle", plan, id, on })}
          resolve={(conflictId, choice) => dispatch({ type: "resolve", plan, conflictId, choice })}
        />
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
