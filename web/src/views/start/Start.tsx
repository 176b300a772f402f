// The home screen: projects, programs, the shared folder and the file templates, with the two
// global actions "Neues Projekt" and "Datei öffnen".
import "./start.css";
import { type FormEvent, type KeyboardEvent, useEffect, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { Button, Dialog, EmptyState, FitText, MoreMenu, Notice, PageLayout, Popover, SelectField, useRovingFocus } from "../../components";
import { describeError, isAppError } from "../../model/errors";
import { installDialogStore } from "../../store/installDialog";
import { useRootChoice } from "../onboarding/ChooseRoot";
import { useProgramRows } from "../programs/Board";
import { roleLabel, versionText } from "../../model/programRows";
import { runRowAction } from "../../store/rowActions";
import { RowActionButton, RowProgress, StatusBadge } from "../programs/RowParts";
import { OPEN_FILE_EVENT } from "../../shell/actions";
import {
  droppedFilesStore,
  startActions,
  toastStore,
  useCommand,
  useJobs,
  useSettings,
  type AppError,
  type OpenOutcome,
  type ProjectTemplate,
  type ProjectInfo,
} from "../../store";
import { texts } from "../../texts";
import { formatInt, formatRelativeDay, truncateMiddle } from "../../texts/format";
import { bannerFigures, defaultFileName, documentRoute, lastSegment, panelState, PROJECTS_SHOWN, projectNameError } from "./model";

const t = texts.start;
const UNKNOWN: AppError = { kind: "internal", message: "Unbekannter Fehler", correlationId: "unbekannt" };
const asError = (e: unknown): AppError => (isAppError(e) ? e : UNKNOWN);

function useOutcome() {
  const navigate = useNavigate();
  return (outcome: OpenOutcome, launchedText: string, missing?: (programId: string) => void) => {
    if (outcome.kind === "programMissing") {
      if (missing) missing(outcome.programId);
      else installDialogStore.getState().open({ programId: outcome.programId });
    } else if (outcome.kind === "module") navigate(documentRoute(outcome.module, outcome.projectId, outcome.relPath));
    else toastStore.getState().push({ kind: "info", text: launchedText });
  };
}

function NewProjectDialog({ open, onClose, collections }: { open: boolean; onClose: () => void; collections: { id: string; name: string }[] }) {
  const navigate = useNavigate();
  const [name, setName] = useState("");
  const [collection, setCollection] = useState("");
  const [attempted, setAttempted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [input, setInput] = useState<HTMLInputElement | null>(null);
  useEffect(() => {
    if (open) input?.focus();
  }, [open, input]);
  const invalid = projectNameError(name);
  const create = () => {
    setAttempted(true);
    if (invalid || busy) return;
    setBusy(true);
    setError(null);
    startActions
      .createProject(name.trim(), collection || null)
      .then((project) => {
        toastStore.getState().push({ kind: "info", text: t.created(project.name) });
        setName("");
        setAttempted(false);
        onClose();
        navigate(`/bibliothek?projekt=${encodeURIComponent(project.id)}`);
      })
      .catch((e: unknown) => setError(describeError(asError(e)).text))
      .finally(() => setBusy(false));
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    create();
  };
  return (
    <Dialog
      open={open}
      title={t.dialogTitle}
      onClose={onClose}
      testId="new-project-dialog"
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          create();
        }
      }}
      footer={
        <>
          <Button onClick={onClose}>{texts.common.cancel}</Button>
          <Button variant="primary" disabled={busy} onClick={create} data-testid="new-project-create">
            {t.create}
          </Button>
        </>
      }
    >
      <form className="start-form" onSubmit={submit}>
        <label className="t-label" htmlFor="new-project-name">
          {t.name}
        </label>
        <input
          id="new-project-name"
          ref={setInput}
          value={name}
          maxLength={120}
          placeholder={t.namePlaceholder}
          aria-invalid={attempted && invalid ? true : undefined}
          aria-describedby={attempted && invalid ? "new-project-error" : undefined}
          onChange={(e) => setName(e.target.value)}
        />
        {attempted && invalid && (
          <p id="new-project-error" className="field-error t-meta" role="alert">
            {t.nameError}
          </p>
        )}
        <SelectField
          label={t.collection}
          value={collection}
          options={[{ value: "", label: t.noCollection }, ...[...collections].sort((a, b) => a.name.localeCompare(b.name)).map((c) => ({ value: c.id, label: c.name }))]}
          onChange={setCollection}
        />
        <p className="t-meta">{t.folderHint}</p>
        {error && (
          <p className="field-error" role="alert">
            {error}
          </p>
        )}
      </form>
    </Dialog>
  );
}

function ProjectsPanel({ onNew, chooseRoot }: { onNew: () => void; chooseRoot: () => void }) {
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
  const openLast = (p: ProjectInfo) =>
    startActions
      .openLast(p.id)
      .then(({ outcome }) => act(outcome, t.launching(p.lastFile ? lastSegment(p.lastFile.relPath) : p.name)))
      .catch((e: unknown) => toastStore.getState().push({ kind: "error", text: describeError(asError(e)).title }));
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
    <section className="start-panel start-projects-panel" aria-labelledby="start-projects-title">
      <header className="start-panel-head">
        <h2 id="start-projects-title" className="t-section">
          {t.projects}
        </h2>
        {root && <span className="data start-select">{root}</span>}
      </header>
      {body}
    </section>
  );
}

function ProgramsPanel() {
  const navigate = useNavigate();
  const { rows, pending } = useProgramRows();
  const list = rows ?? [];
  const roving = useRovingFocus({
    count: list.length,
    onEnter: (i) => navigate(`/programme/${list[i]!.program.id}`),
    onModEnter: (i) => runRowAction(list[i]!),
  });
  return (
    <section className="start-panel" aria-labelledby="start-programs-title">
      <header className="start-panel-head">
        <h2 id="start-programs-title" className="t-section">
          {t.programs}
        </h2>
        <Button variant="text" onClick={() => navigate("/programme")}>
          {t.allPrograms}
        </Button>
      </header>
      {pending ? (
        Array.from({ length: 4 }, (_, i) => <div key={i} className="start-skeleton" />)
      ) : (
        <div role="list" className="start-programs" {...roving.containerProps}>
          {list.map((row, i) => (
            <div key={row.program.id} role="listitem" className="start-program" {...roving.itemProps(i)} aria-selected={undefined} onClick={() => navigate(`/programme/${row.program.id}`)}>
              <FitText text={row.program.name.toUpperCase()} size={34} max={44} />
              <span className="t-meta">{roleLabel(row.program)}</span>
              <span className="data">{versionText(row.state)}</span>
              <StatusBadge state={row.state} />
              <RowProgress row={row} />
              <span onClick={(e) => e.stopPropagation()}>
                <RowActionButton row={row} tabIndex={-1} />
              </span>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

function FolderPanel({ chooseRoot }: { chooseRoot: () => void }) {
  const status = useCommand("library_status");
  const projects = useCommand("projects_list", { retry: false, enabled: status.data?.configured === true });
  const s = status.data;
  return (
    <section className="start-panel" aria-labelledby="start-folder-title">
      <h2 id="start-folder-title" className="t-section">
        {t.folder}
      </h2>
      {status.isPending ? (
        <div className="start-skeleton" />
      ) : s?.configured && s.root ? (
        <>
          <p className="data start-select">{projects.isError ? t.folderUnreachable(s.root) : t.folderLine(s.root, formatInt(s.entryCount))}</p>
          <Button small onClick={chooseRoot}>
            {t.switchFolder}
          </Button>
        </>
      ) : (
        <p className="t-meta">{t.notChosen}</p>
      )}
    </section>
  );
}

function TemplatePopover({ template, programName, onDone, onNewProject }: { template: ProjectTemplate; programName: string | null; onDone: () => void; onNewProject: () => void }) {
  const projects = useCommand("projects_list", { retry: false });
  const act = useOutcome();
  const list = projects.data ?? [];
  const [projectId, setProjectId] = useState<string | null>(null);
  const chosen = list.find((p) => p.id === projectId) ?? list[0] ?? null;
  const [edited, setEdited] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fileName = edited ?? defaultFileName(chosen?.name ?? null, template.title);
  if (projects.data && list.length === 0) {
    return (
      <div className="start-popover">
        <p>{t.projectFirst}</p>
        <Button variant="primary" onClick={onNewProject}>
          {t.newProjectEllipsis}
        </Button>
      </div>
    );
  }
  const create = () => {
    const name = fileName.trim();
    if (!chosen || busy || !name) return;
    setBusy(true);
    setError(null);
    startActions
      .newFile(chosen.id, template.id, name)
      .then(({ outcome }) => {
        onDone();
        act(outcome, t.created(name), (programId) => {
          const label = programName ?? programId;
          toastStore.getState().push({
            kind: "info",
            text: t.notInstalled(label),
            actionLabel: t.install(label),
            onAction: () => installDialogStore.getState().open({ programId }),
          });
        });
      })
      .catch((e: unknown) => setError(describeError(asError(e)).text))
      .finally(() => setBusy(false));
  };
  return (
    <form
      className="start-popover"
      data-testid="template-popover"
      onSubmit={(e) => {
        e.preventDefault();
        create();
      }}
      onKeyDown={(e: KeyboardEvent) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          create();
        }
      }}
    >
      <h3 className="t-section">{t.templateHeading(template.title)}</h3>
      <label className="t-label" htmlFor={`file-${template.id}`}>
        {t.fileName}
      </label>
      <input id={`file-${template.id}`} className="data" autoFocus value={fileName} onChange={(e) => setEdited(e.target.value)} />
      <SelectField label={t.project} value={chosen?.id ?? ""} options={list.map((p) => ({ value: p.id, label: p.name }))} onChange={setProjectId} />
      {error && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
      <Button type="submit" variant="primary" disabled={busy || !chosen} data-testid="template-create">
        {template.programId && programName ? t.createIn(programName) : t.createPlain}
      </Button>
    </form>
  );
}

function TemplateStrip({ onNewProject }: { onNewProject: () => void }) {
  const templates = useCommand("templates_list");
  const { list: programs } = useProgramRows();
  const [open, setOpen] = useState<string | null>(null);
  const items = templates.data ?? [];
  const roving = useRovingFocus({ count: items.length, horizontal: true, onEnter: (i) => setOpen((o) => (o === items[i]!.id ? null : items[i]!.id)) });
  const targetOf = (tpl: ProjectTemplate) => {
    if (tpl.target === "program" && tpl.programId) return programs?.programs.find((p) => p.id === tpl.programId)?.name ?? tpl.programId;
    return tpl.target === "mockup" ? t.targetMockups : t.targetSocial;
  };
  return (
    <section className="start-panel start-templates" aria-labelledby="start-templates-title">
      <h2 id="start-templates-title" className="t-section">
        {t.templates}
      </h2>
      {templates.isPending ? (
        <div className="start-skeleton" role="status" aria-label={texts.common.loading} />
      ) : (
        <>
          <p className="visually-hidden" id="templates-hint">
            {t.templatesHint}
          </p>
          <div role="toolbar" aria-label={t.formats} aria-describedby="templates-hint" className="start-strip" {...roving.containerProps}>
            {items.map((tpl, i) => {
              const target = targetOf(tpl);
              const programName = tpl.programId ? (programs?.programs.find((p) => p.id === tpl.programId)?.name ?? null) : null;
              return (
                <Popover
                  key={tpl.id}
                  side="top"
                  label={t.templateHeading(tpl.title)}
                  open={open === tpl.id}
                  onOpenChange={(o) => setOpen(o ? tpl.id : null)}
                  trigger={
                    <button type="button" className="start-tile" data-testid={`template-${tpl.id.replace(/^builtin:/, "")}`} title={t.opensIn(target)} {...roving.itemProps(i)} aria-selected={undefined}>
                      <span className="start-tile-preview" style={{ height: 112, width: Math.round(112 * tpl.aspect) }}>
                        {tpl.previewUrl && <img src={tpl.previewUrl} alt="" />}
                      </span>
                      <span>{tpl.title}</span>
                      <span className="t-meta">{tpl.format.label}</span>
                      <span className="t-label">{target.toUpperCase()}</span>
                    </button>
                  }
                >
                  <TemplatePopover
                    template={tpl}
                    programName={programName}
                    onDone={() => setOpen(null)}
                    onNewProject={() => {
                      setOpen(null);
                      onNewProject();
                    }}
                  />
                </Popover>
              );
            })}
          </div>
        </>
      )}
    </section>
  );
}

export default function Start() {
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const settings = useSettings();
  const status = useCommand("library_status");
  const root = useRootChoice();
  const [dialogOpen, setDialogOpen] = useState(false);
  const neuHandled = useRef(false);

  useEffect(() => {
    if (params.get("neu") !== "1" || neuHandled.current) return;
    neuHandled.current = true;
    setDialogOpen(true);
    setParams(new URLSearchParams(), { replace: true });
  }, [params, setParams]);

  useEffect(() => {
    const onOpen = () => {
      startActions
        .pickAny()
        .then((handles) => {
          if (handles.length === 0) return;
          droppedFilesStore.getState().push(handles);
          navigate("/druck");
        })
        .catch(() => toastStore.getState().push({ kind: "error", text: t.openFailed }));
    };
    window.addEventListener(OPEN_FILE_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_FILE_EVENT, onOpen);
  }, [navigate]);

  const onboarding = settings.data?.onboarding;
  const banner = onboarding && (onboarding.status === "inProgress" || onboarding.status === "skipped") ? bannerFigures(onboarding.step) : null;
  const chooseRoot = () => void root.start();
  return (
    <PageLayout
      title={t.title}
      testId="screen-start"
      tools={
        <>
          <Button combo="mod+n" data-testid="new-project" onClick={() => setDialogOpen(true)}>
            {t.newProject}
          </Button>
          <Button combo="mod+o" data-testid="open-file" onClick={() => window.dispatchEvent(new Event(OPEN_FILE_EVENT))}>
            {t.openFile}
          </Button>
        </>
      }
    >
      {banner && (
        <div className="start-banner" data-testid="onboarding-banner">
          <span>{t.banner(banner.percent, banner.minutes)}</span>
          <Button small onClick={() => navigate("/erststart")}>
            {t.resume}
          </Button>
        </div>
      )}
      <div className="start-grid">
        <ProjectsPanel onNew={() => setDialogOpen(true)} chooseRoot={chooseRoot} />
        <div className="start-side">
          <ProgramsPanel />
          <FolderPanel chooseRoot={chooseRoot} />
        </div>
        <TemplateStrip onNewProject={() => setDialogOpen(true)} />
      </div>
      <NewProjectDialog open={dialogOpen} onClose={() => setDialogOpen(false)} collections={status.data?.collections ?? []} />
      {root.dialog}
    </PageLayout>
  );
}
