// The start page's projects: the last ones worked on, each to its library page or, with Ctrl+Enter,
// straight into its last file; or what stands in their place while the folder is missing or fails.
import { useNavigate } from "react-router";
import { Button, EmptyState, MoreMenu, Notice, useRovingFocus } from "../../components";
import { describeError } from "../../model/errors";
import { startActions, toastStore, useCommand, useJobs, type ProjectInfo } from "../../store";
import { texts } from "../../texts";
import { formatInt, formatRelativeDay, truncateMiddle } from "../../texts/format";
import { lastSegment, panelState, PROJECTS_SHOWN } from "./model";
import { asError, useOutcome } from "./outcome";
import { StartPanel } from "./Panel";

const t = texts.start;

export function ProjectsPanel({ onNew, chooseRoot }: { onNew: () => void; chooseRoot: () => void }) {
  const navigate = useNavigate();
  const status = useCommand("library_status");
  const configured = status.data?.configured;
  const projects = useCommand("projects_list", { retry: false, enabled: configured !== undefined });
  const scan = useJobs((s) => s.active.find((j) => j.kind === "libraryScan") ?? null);
  const act = useOutcome();
  const list = projects.data ?? [];
  const shown = list.slice(0, PROJECTS_SHOWN);
  const collections = status.data?.collections ?? [];
  const root = status.data?.root ?? "";
  const nowMs = Date.now();
  const openLast = (p: ProjectInfo) => {
    const answer = act();
    return startActions
      .openLast(p.id)
      .then(({ outcome }) => answer(outcome, t.launching(p.lastFile ? lastSegment(p.lastFile.relPath) : p.name)))
      .catch((e: unknown) => toastStore.getState().push({ kind: "error", text: describeError(asError(e)).title }));
  };
  const roving = useRovingFocus({
    count: shown.length,
    onEnter: (i) => navigate(`/bibliothek?projekt=${encodeURIComponent(shown[i]!.id)}`),
    onModEnter: (i) => void openLast(shown[i]!),
  });
  const state = panelState({
    statusPending: status.isPending,
    configured,
    projectsPending: projects.isPending,
    projectsFailed: projects.isError,
    projectCount: list.length,
  });
  let body;
  if (state === "loading") {
    body = (
      <div role="status" aria-label={t.projectsLoading}>
        {Array.from({ length: 6 }, (_, i) => (
          <div key={i} className="start-skeleton" />
        ))}
      </div>
    );
  } else if (state === "noFolder") {
    body = (
      <EmptyState heading={t.noFolderTitle} actions={<Button variant="primary" onClick={chooseRoot}>{t.chooseFolder}</Button>}>
        {t.noFolderText}
      </EmptyState>
    );
  } else if (state === "error") {
    const kind = projects.error?.kind;
    const title = kind === "permissionDenied" ? t.errorPermission(root) : kind === "io" ? t.errorIo(root) : t.errorOther;
    body = (
      <Notice
        kind="error"
        title={title}
        actions={
          <>
            <Button onClick={() => void projects.refetch()}>{texts.common.retry}</Button>
            <Button onClick={chooseRoot}>{t.otherFolder}</Button>
          </>
        }
      />
    );
  } else if (state === "empty") {
    body = (
      <EmptyState actions={<Button variant="primary" onClick={onNew}>{t.firstProject}</Button>}>{t.emptyText(root)}</EmptyState>
    );
  } else {
    body = (
      <>
        {scan && (
          <p className="t-meta data">
            {t.scanLine(formatInt(Math.round((scan.progress ?? 0) * (status.data?.entryCount ?? 0))), formatInt(status.data?.entryCount ?? 0))}
          </p>
        )}
        <p className="visually-hidden" id="projects-hint">
          {t.projectsHint}
        </p>
        <div role="list" aria-describedby="projects-hint" className="start-projects" {...roving.containerProps}>
          {shown.map((p, i) => {
            const col = collections.find((c) => c.id === p.collection);
            const last = p.lastFile ? lastSegment(p.lastFile.relPath) : null;
            return (
              <div
                key={p.id}
                role="listitem"
                className="start-project"
                data-testid={`project-${p.id}`}
                {...roving.itemProps(i)}
                aria-selected={undefined}
                onDoubleClick={() => navigate(`/bibliothek?projekt=${encodeURIComponent(p.id)}`)}
              >
                <span className="start-project-name">
                  <strong>{p.name}</strong>
                  {last && (
                    <span className="t-meta" title={last}>
                      {t.lastFile(truncateMiddle(last, 40))}
                    </span>
                  )}
                </span>
                <span className="start-collection">
                  {col && <span className="start-swatch" style={{ background: col.hex }} aria-hidden />}
                  {col ? col.name : t.noCollection}
                </span>
                <span className="start-count data">{t.files(p.fileCount)}</span>
                <span className="data">{formatRelativeDay(p.updatedAt, nowMs)}</span>
                <span onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
                  <MoreMenu
                    label={t.moreLabel(p.name)}
                    entries={[
                      { id: "reveal", label: texts.common.revealInFolder, onSelect: () => void startActions.revealProject(p.id).catch(() => {}) },
                      ...collections.map((c, ci) => ({
                        id: `c-${c.id}`,
                        label: t.setCollection(c.name),
                        separatorBefore: ci === 0,
                        onSelect: () => void startActions.setCollection(p.id, c.id).catch(() => {}),
                      })),
                      { id: "c-none", label: t.setCollection(t.noCollection), onSelect: () => void startActions.setCollection(p.id, null).catch(() => {}) },
                      { id: "forget", label: t.forget, separatorBefore: true, onSelect: () => void startActions.forget(p.id).catch(() => {}) },
                    ]}
                  />
                </span>
              </div>
            );
          })}
        </div>
        {list.length > PROJECTS_SHOWN && (
          <Button variant="text" onClick={() => navigate("/bibliothek")} data-testid="all-projects">
            {t.allProjects(list.length)}
          </Button>
        )}
        {configured === false && (
          <p className="start-no-folder t-meta" data-testid="projects-no-folder">
            {t.listNoFolder}
            <Button small onClick={chooseRoot}>
              {t.chooseFolder}
            </Button>
          </p>
        )}
      </>
    );
  }
  return (
    <StartPanel id="start-projects-title" title={t.projects} className="start-projects-panel" aside={root ? <span className="data start-select">{root}</span> : null}>
      {body}
    </StartPanel>
  );
}
