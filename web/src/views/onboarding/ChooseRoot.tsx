// The choice of the library's shared folder, started from the start page, the library, the
// settings and the first-start assistant: the core's folder dialog, then a dialog with what the
// core found in the folder, and the switch of the library to it.
import { useQueryClient } from "@tanstack/react-query";
import { type KeyboardEvent, type ReactNode, useCallback, useRef, useState } from "react";
import { Button, Checkbox, Dialog, Notice } from "../../components";
import { describeError } from "../../model/errors";
import { rootActions, toastStore, type AppError, type RootCandidate, type RootProblem } from "../../store";
import { texts } from "../../texts";
import { formatBytes, formatInt } from "../../texts/format";

// These make a folder unusable; a very large folder only takes longer to read.
const BLOCKING: readonly RootProblem[] = ["notWritable", "insideAppData", "systemDirectory"];

export function blocksUse(problems: readonly RootProblem[]): boolean {
  return problems.some((p) => BLOCKING.includes(p));
}

// The bridge hands every failure over as an AppError.
const asAppError = (error: unknown) => error as AppError;

export interface ChooseRootDialogProps {
  candidate: RootCandidate;
  busy: boolean;
  error: AppError | null;
  onUse: (initialize: boolean) => void;
  onClose: () => void;
}

export function ChooseRootDialog({ candidate, busy, error, onUse, onClose }: ChooseRootDialogProps) {
  const t = texts.rootChoice;
  // A folder without the structure gets it unless the user unticks the box; then it is adopted
  // as it is, and nothing is written into it.
  const [initialize, setInitialize] = useState(true);
  const blocked = blocksUse(candidate.problems);
  const disabled = busy || blocked;
  const use = () => {
    if (!disabled) onUse(!candidate.initialized && initialize);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey) {
      event.preventDefault();
      use();
    }
  };
  const described = error ? describeError(error) : null;
  return (
    <Dialog
      open
      title={t.title}
      onClose={onClose}
      dismissible={!busy}
      testId="choose-root-dialog"
      onKeyDown={onKeyDown}
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            {texts.common.cancel}
          </Button>
          <Button variant="primary" combo="mod+Enter" disabled={disabled} onClick={use} data-testid="choose-root-use">
            {t.use}
          </Button>
        </>
      }
    >
      <p className="data choose-root-path" data-testid="choose-root-path">{candidate.path}</p>
      <p data-testid="choose-root-counts">
        {t.found(candidate.fileCount, formatBytes(candidate.totalBytes), candidate.projectCount)}
      </p>
      <p className="t-meta" data-testid="choose-root-sync">{t.sync[candidate.syncToolPlatform ?? "unknown"]}</p>
      {candidate.problems.map((p) => (
        <Notice key={p} kind={BLOCKING.includes(p) ? "error" : "warn"} title={t.problems[p]} testId={`choose-root-problem-${p}`} />
      ))}
      {described && (
        <Notice kind="error" title={described.title} testId="choose-root-error">
          {described.text}
        </Notice>
      )}
      {!candidate.initialized && (
        <Checkbox label={t.initialize} checked={initialize} onChange={setInitialize} disabled={busy} testId="choose-root-initialize" />
      )}
      <p className="t-meta">{t.hint}</p>
    </Dialog>
  );
}

export interface RootChoice {
  start: () => Promise<void>;
  busy: boolean;
  error: AppError | null;
  dialog: ReactNode;
}

export function useRootChoice({ onSwitched }: { onSwitched?: () => void } = {}): RootChoice {
  const cache = useQueryClient();
  const [candidate, setCandidate] = useState<RootCandidate | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const latest = useRef(onSwitched);
  latest.current = onSwitched;

  const start = useCallback(async () => {
    setBusy(true);
    setError(null);
    try {
      const found = await rootActions.choose();
      // A cancelled folder dialog is no error and changes nothing.
      if (found) setCandidate(found);
    } catch (e) {
      const err = asAppError(e);
      setError(err);
      toastStore.getState().push({ kind: "error", text: describeError(err).title });
    } finally {
      setBusy(false);
    }
  }, []);

  const use = useCallback(
    async (initialize: boolean) => {
      if (!candidate) return;
      setBusy(true);
      setError(null);
      try {
        await rootActions.use({ candidateId: candidate.candidateId, initialize });
        // Everything the page holds may come from the old folder.
        await cache.invalidateQueries();
        toastStore.getState().push({ kind: "info", text: texts.rootChoice.switched(candidate.path) });
        setCandidate(null);
        latest.current?.();
      } catch (e) {
        setError(asAppError(e));
      } finally {
        setBusy(false);
      }
    },
    [cache, candidate],
  );

  const close = useCallback(() => {
    setCandidate(null);
    setError(null);
  }, []);

  const dialog = candidate ? (
    <ChooseRootDialog key={candidate.candidateId} candidate={candidate} busy={busy} error={error} onUse={(i) => void use(i)} onClose={close} />
  ) : null;
  return { start, busy, error, dialog };
}
