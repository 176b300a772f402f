import { Button } from "../../components";
import { describeError, normalizeError } from "../../model";
import { type ProgramView, setupActions, toastStore, useCommand } from "../../store";
import { formatDateTime, texts } from "../../texts";

const t = texts.programs.history;

export function HistoryTab({ program }: { program: ProgramView }) {
  const scope = program.setup?.scopes[0] ?? null;
  const packId = program.setup?.packId ?? "";
  const history = useCommand("setup_history", { req: { packId, scopeId: scope?.scopeId ?? "" } }, { enabled: scope !== null });
  const records = history.data ?? [];
  const restore = (setupId: string) =>
    void setupActions.restore(setupId).catch((e: unknown) => toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e)).title }));
  return (
    <div className="program-history" data-testid="setup-history">
      <h2 className="t-section">{t.title}</h2>
      {records.length === 0 ? (
        <p>{t.empty}</p>
      ) : (
        <ul className="history-records">
          {records.map((r) => (
            <li key={r.setupId} data-testid={`history-${r.setupId}`}>
              <strong>{t.status[r.status]}</strong>{" "}
              <span className="data t-meta">
                {[formatDateTime(r.appliedAt), r.packVersion, t.files(r.filesWritten), t.backups(r.backupsTaken)].join(" · ")}
              </span>
              {r.undoAvailable && (
                <Button small onClick={() => restore(r.setupId)}>
                  {t.restore}
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
      <p className="t-meta">{t.jobsHint}</p>
    </div>
  );
}
