import "./output.css";
import type { ReactNode } from "react";
import { useMainAction } from "../hooks/useMainAction";
import { texts } from "../texts";
import { Button } from "./Button";
import { type MeasureItem, MeasureStrip, progressbarProps } from "./status";

export interface OutputAction {
  label: string;
  onRun: () => void;
  combo?: string;
}

export type OutputState =
  | { kind: "ready"; label: string; onRun: () => void }
  | { kind: "blocked"; label: string; reason: string; onJump: () => void; forceLabel?: string; onForce?: () => void }
  | { kind: "running"; label: string; progress: number | null; onCancel?: () => void }
  | { kind: "done"; message: ReactNode; announce: string; actions: ReactNode }
  | { kind: "error"; message: ReactNode; announce: string; actions: ReactNode };

export interface SummaryItem {
  label: string;
  value: ReactNode;
  newLine?: boolean;
}

export interface OutputBarProps {
  target: string;
  summary: SummaryItem[];
  state: OutputState;
  secondary?: ReactNode;
  testId?: string;
}

// The live region changes at most ten times over a run: progress is read in whole tens.
export function outputAnnouncement(state: OutputState): string {
  switch (state.kind) {
    case "done":
    case "error":
      return state.announce;
    case "running":
      return state.progress === null ? "" : texts.common.progressAnnounce(state.label, Math.floor(state.progress * 10) * 10);
    case "ready":
    case "blocked":
      return "";
  }
}

export function runMainAction(state: OutputState): void {
  if (state.kind === "ready") state.onRun();
  else if (state.kind === "blocked") state.onJump();
}

export function OutputBar({ target, summary, state, secondary, testId }: OutputBarProps) {
  useMainAction(() => runMainAction(state));

  const items: MeasureItem[] = summary.map((s) => ({ label: s.label, value: s.value, newLine: s.newLine }));
  const finished = state.kind === "done" || state.kind === "error";
  return (
    <section
      className="output-bar"
      role="region"
      aria-label={texts.common.labels.output}
      data-region="output"
      data-state={state.kind}
      data-testid={testId}
    >
      <span className="t-label output-label">{texts.common.labels.output}</span>
      {finished ? (
        <>
          <div className="output-message selectable">{state.message}</div>
          <div className="output-actions">{state.actions}</div>
        </>
      ) : (
        <>
          <div className="output-target">
            <span className="t-meta">{target}</span>
            <MeasureStrip items={items} />
          </div>
          <div className="output-actions">
            {secondary}
            {state.kind === "blocked" && <span className="output-reason t-meta">{state.reason}</span>}
            {state.kind === "blocked" && state.onForce && (
              <Button variant="text" onClick={state.onForce}>
                {state.forceLabel ?? texts.common.retry}
              </Button>
            )}
            {state.kind === "ready" && (
              <Button variant="action" combo="mod+enter" onClick={state.onRun}>
                {state.label}
              </Button>
            )}
            {state.kind === "blocked" && (
              <Button variant="action" combo="mod+enter" softDisabled onClick={state.onJump}>
                {state.label}
              </Button>
            )}
            {state.kind === "running" && (
              <>
                {state.onCancel && <Button onClick={state.onCancel}>{texts.common.cancel}</Button>}
                <OutputProgress label={state.label} progress={state.progress} />
              </>
            )}
          </div>
        </>
      )}
      <div className="visually-hidden" aria-live="polite" aria-atomic="true">
        {outputAnnouncement(state)}
      </div>
    </section>
  );
}

function OutputProgress({ label, progress }: { label: string; progress: number | null }) {
  const known = progress !== null;
  const percent = known ? Math.round(Math.min(1, Math.max(0, progress)) * 100) : 0;
  const text = known ? texts.common.progressText(label, percent) : texts.common.runningLabel(label);
  return (
    <div className="output-progress" {...progressbarProps(label, known ? percent : null, text)}>
      <span className="output-progress-text">{text}</span>
      <div className="output-progress-fill" style={{ width: `${percent}%` }}>
        <span className="output-progress-text">{text}</span>
      </div>
    </div>
  );
}
