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
import { StartPanel } from "./Panel";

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
    <StartPanel
      id="start-programs-title"
      title={t.programs}
      aside={
        <Button variant="text" onClick={() => navigate("/programme")}>
          {t.allPrograms}
        </Button>
      }
    >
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
    </StartPanel>
  );
}

export function FolderPanel({ chooseRoot }: { chooseRoot: () => void }) {
  const status = useCommand("library_status");
  const projects = useCommand("projects_list", { retry: false, enabled: status.data?.configured === true });
  const s = status.data;
  return (
    <StartPanel id="start-folder-title" title={t.folder}>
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
    </StartPanel>
  );
}
