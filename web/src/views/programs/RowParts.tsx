// Pieces of a program row, shared by the board, the detail page and the Start view.
import { Loader } from "lucide-react";
import type { KeyboardEvent, MouseEvent } from "react";
import { Button, ProgressBar, StatusWord } from "../../components";
import { texts } from "../../texts";
import { actionLabel, badge, type ProgramRow, progressLine, type RowState } from "../../model/programRows";
import { runRowAction } from "../../store/rowActions";

export function StatusBadge({ state }: { state: RowState }) {
  const b = badge(state);
  if (!b.running) return <StatusWord kind={b.kind}>{b.text}</StatusWord>;
  return (
    <span className="status-word status-plain row-running" data-testid="row-running">
      <Loader size={16} aria-hidden className="row-running-mark" />
      <strong>{b.text}</strong>
    </span>
  );
}

export function RowProgress({ row }: { row: ProgramRow }) {
  const line = progressLine(row.program, row.state);
  if (!line) return null;
  return (
    <div className="row-progress">
      <span className="t-meta data">{line.text}</span>
      <ProgressBar thin value={line.value} label={row.program.name} valueText={line.valueText} />
    </div>
  );
}

// Keys on the button stay with the button; only Ctrl+Enter reaches the list around it.
function keepKeys(event: KeyboardEvent<HTMLButtonElement>) {
  const mod = event.ctrlKey || event.metaKey;
  if ((event.key === "Enter" && !mod) || event.key === " ") event.stopPropagation();
}

export function RowActionButton({ row, tabIndex }: { row: ProgramRow; tabIndex?: number }) {
  const label = actionLabel(row.state.action);
  return (
    <Button
      variant={row.state.action === "install" || row.state.action === "update" ? "action" : "default"}
      data-testid={`row-action-${row.program.id}`}
      aria-label={texts.programs.actionLabel(label, row.program.name)}
      disabled={row.state.status === "removing"}
      tabIndex={tabIndex}
      onKeyDown={keepKeys}
      onClick={(e: MouseEvent) => {
        e.stopPropagation();
        runRowAction(row);
      }}
    >
      {label}
    </Button>
  );
}
