// The board "/programme": every program of the catalog with its state here and its action.
import { useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { Button, FitText, Notice, PageLayout, Tip, useRovingFocus } from "../../components";
import { isTypingTarget } from "../../model";
import { programActions, useMainAction, type ProgramsView, useJobs, usePrograms } from "../../store";
import { formatDate, texts, truncatePath } from "../../texts";
import { runRowAction, useRemoving } from "../../store/rowActions";
import { type ProgramRow, programRows, roleLabel, versionText } from "../../model/programRows";
import { RowActionButton, RowProgress, StatusBadge } from "./RowParts";
import { TrademarksDialog } from "./TrademarksDialog";

const t = texts.programs;

export function useProgramRows(): { rows: ProgramRow[] | null; list: ProgramsView | undefined; pending: boolean } {
  const programs = usePrograms();
  const jobs = useJobs((s) => s.active);
  const removing = useRemoving();
  const rows = useMemo(
    () => (programs.data ? programRows(programs.data.programs ?? [], jobs, removing) : null),
    [programs.data, jobs, removing],
  );
  return { rows, list: programs.data, pending: programs.isPending };
}

export function useUpdateCheck(): { checking: boolean; check: () => void } {
  const [checking, setChecking] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const check = () => {
    if (checking) return;
    setChecking(true);
    void programActions.checkUpdates().finally(() => alive.current && setChecking(false));
  };
  return { checking, check };
}

export function Board() {
  const navigate = useNavigate();
  const { rows, list, pending } = useProgramRows();
  const { checking, check } = useUpdateCheck();
  const [marksOpen, setMarksOpen] = useState(false);
  const count = rows?.length ?? 0;
  const latestRows = useRef(rows);
  latestRows.current = rows;
  const latestCheck = useRef(check);
  latestCheck.current = check;

  const roving = useRovingFocus({
    count,
    onEnter: (i) => {
      const row = latestRows.current?.[i];
      if (row) navigate(`/programme/${row.program.id}`);
    },
    onModEnter: (i) => {
      const row = latestRows.current?.[i];
      if (row) runRowAction(row);
    },
    onKey: (event) => {
      if ((event.key === "u" || event.key === "U") && !event.ctrlKey && !event.metaKey && !event.altKey && !isTypingTarget(event.target)) {
        event.preventDefault();
        latestCheck.current();
      }
    },
  });
  const active = roving.active;

  useMainAction(
    count > 0
      ? () => {
          const row = latestRows.current?.[active];
          if (row) runRowAction(row);
        }
      : null,
  );

  const catalog = list?.catalog;
  const links = list?.links ?? [];
  return (
    <PageLayout
      title={t.title}
      testId="screen-programs"
      busy={pending}
      tools={
        <Button data-testid="check-updates" disabled={checking} onClick={check}>
          {checking ? t.checking : t.checkUpdates}
        </Button>
      }
    >
      <div className="programs-board">
        {catalog?.expired && (
          <Notice
            kind="warn"
            title={t.expiredTitle}
            testId="catalog-expired"
            actions={
              <Button small disabled={checking} onClick={check}>
                {t.checkOnline}
              </Button>
            }
          >
            {t.expiredText}
          </Notice>
        )}
        <p className="visually-hidden" id="program-list-hint">
          {t.rovingHint}
        </p>
        <ul className="program-list" aria-label={t.listLabel} aria-describedby="program-list-hint" data-testid="program-list" {...roving.containerProps}>
          {rows === null
            ? [0, 1, 2, 3].map((i) => <li key={i} className="program-row program-row-skeleton" aria-hidden />)
            : rows.map((row, i) => {
                const { "aria-selected": _selected, ...item } = roving.itemProps(i);
                return (
                  <li
                    key={row.program.id}
                    className="program-row"
                    data-testid={`program-${row.program.id}`}
                    data-status={row.state.status}
                    aria-label={row.program.name}
                    {...item}
                    onClick={() => navigate(`/programme/${row.program.id}`)}
                  >
                    <BoardRow row={row} />
                  </li>
                );
              })}
        </ul>
        <footer className="programs-foot t-meta">
          <p>
            {t.foot}
            {catalog && !catalog.expired && <> {t.catalogFrom(formatDate(catalog.generatedAt), t.origin[catalog.source] ?? catalog.source)}</>}{" "}
            <Button variant="text" small onClick={() => setMarksOpen(true)}>
              {t.trademarks}
            </Button>
          </p>
          {links.length > 0 && (
            <section className="programs-links" aria-labelledby="programs-links-heading">
              <h2 className="t-section" id="programs-links-heading">
                {t.linksHeading}
              </h2>
              <ul>
                {links.map((link) => (
                  <li key={link.id}>
                    <Button variant="text" small onClick={() => void programActions.openCatalogLink(link.id).catch(() => {})}>
                      {link.name}
                    </Button>{" "}
                    <span>{link.note || link.description}</span>
                  </li>
                ))}
              </ul>
            </section>
          )}
        </footer>
      </div>
      <TrademarksDialog open={marksOpen} onClose={() => setMarksOpen(false)} />
    </PageLayout>
  );
}

function BoardRow({ row }: { row: ProgramRow }) {
  const { program, state } = row;
  const found = state.status === "found" && state.installation;
  return (
    <>
      <div className="program-row-name">
        <FitText text={program.name.toUpperCase()} size={51} min={18} max={64} label={program.name} />
        <span className="t-meta">{roleLabel(program)}</span>
      </div>
      <div className="program-row-version data">{versionText(state)}</div>
      <div className="program-row-status">
        <StatusBadge state={state} />
        <RowProgress row={row} />
        {found && state.installation && (
          <Tip label={t.foundTip}>
            <span className="t-meta program-row-found">
              {t.found(state.installation.version ?? "—", truncatePath(state.installation.location, 46))}
            </span>
          </Tip>
        )}
      </div>
      <div className="program-row-action">
        <RowActionButton row={row} tabIndex={-1} />
      </div>
    </>
  );
}
