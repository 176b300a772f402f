// The start page's side: the programs with their state and main action, and the shared folder.
import { useNavigate } from "react-router";
import { Button, FitText, useRovingFocus } from "../../components";
import { roleLabel, versionText } from "../../model/programRows";
import { useCommand } from "../../store";
import { runRowAction } from "../../store/rowActions";
import { texts } from "../../texts";
import { formatInt } from "../../texts/format";
import { useProgramRows } from "../programs/Board";
import { RowActionButton, RowProgress, StatusBadge } from "../programs/RowParts";

const t = texts.start;

export function ProgramsPanel() {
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

export function FolderPanel({ chooseRoot }: { chooseRoot: () => void }) {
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
