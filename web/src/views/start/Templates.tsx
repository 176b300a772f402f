// The start page's file templates: a strip of tiles, each with a small form for the new file's name
// and project.
import { useState } from "react";
import { Button, Popover, SelectField, useRovingFocus } from "../../components";
import { useBusy } from "../../hooks/useBusy";
import { describeError } from "../../model/errors";
import { onModEnter } from "../../model/keys";
import { startActions, toastStore, useCommand, type ProjectTemplate } from "../../store";
import { installDialogStore } from "../../store/installDialog";
import { texts } from "../../texts";
import { useProgramRows } from "../programs/Board";
import { defaultFileName } from "./model";
import { asError, useOutcome } from "./outcome";
import { StartPanel } from "./Panel";

const t = texts.start;

function TemplatePopover({ template, programName, onDone, onNewProject }: { template: ProjectTemplate; programName: string | null; onDone: () => void; onNewProject: () => void }) {
  const projects = useCommand("projects_list", { retry: false });
  const act = useOutcome();
  const list = projects.data ?? [];
  const [projectId, setProjectId] = useState<string | null>(null);
  const chosen = list.find((p) => p.id === projectId) ?? list[0] ?? null;
  const [edited, setEdited] = useState<string | null>(null);
  const [busy, run] = useBusy();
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
    setError(null);
    const answer = act();
    run(() =>
      startActions
        .newFile(chosen.id, template.id, name)
        .then(({ outcome }) => {
          onDone();
          answer(outcome, t.created(name), (programId) => {
            const label = programName ?? programId;
            toastStore.getState().push({
              kind: "info",
              text: t.notInstalled(label),
              actionLabel: t.install(label),
              onAction: () => installDialogStore.getState().open({ programId }),
            });
          });
        })
        .catch((e: unknown) => setError(describeError(asError(e)).text)),
    );
  };
  return (
    <form
      className="start-popover"
      data-testid="template-popover"
      onSubmit={(e) => {
        e.preventDefault();
        create();
      }}
      onKeyDown={onModEnter(create)}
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

export function TemplateStrip({ onNewProject }: { onNewProject: () => void }) {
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
    <StartPanel id="start-templates-title" title={t.templates} className="start-templates">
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
    </StartPanel>
  );
}
