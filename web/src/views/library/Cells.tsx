// One entry of the library's listbox, as a tile of the grid or a row of the list; a page not yet
// loaded shows its skeleton in the entry's place.
import { Check } from "lucide-react";
import { memo, type MouseEvent } from "react";
import type { LibraryEntry } from "../../store";
import { texts } from "../../texts";
import { formatBytes, formatRelativeDay, truncateMiddle } from "../../texts/format";
import { cellNameLength, entryLook } from "./model";

const t = texts.library;

export const lookOf = (entry: LibraryEntry) => entryLook(entry.fileName, entry.kind, t);

export function TypeBox({ entry }: { entry: LibraryEntry }) {
  return (
    <span className="library-typebox data" aria-hidden>
      {lookOf(entry).tile}
    </span>
  );
}

export function Thumb({ entry }: { entry: LibraryEntry }) {
  if (!entry.thumbnailUrl) return <TypeBox entry={entry} />;
  return <img className="library-thumb" src={entry.thumbnailUrl} alt="" loading="lazy" decoding="async" draggable={false} />;
}

interface CellProps {
  index: number;
  entry: LibraryEntry | null;
  selected: boolean;
  focused: boolean;
  cellWidth: number;
  imageHeight: number;
  onClick: (index: number, event: MouseEvent) => void;
  onOpen: (index: number) => void;
}

export const GridCell = memo(function GridCell({ index, entry, selected, focused, cellWidth, imageHeight, onClick, onOpen }: CellProps) {
  if (!entry) {
    return <div className="library-cell library-skeleton" role="option" aria-selected={false} aria-busy data-testid={`cell-${index}`} data-cell={index} tabIndex={focused ? 0 : -1} style={{ width: cellWidth }} />;
  }
  const look = lookOf(entry);
  return (
    <div
      className="library-cell"
      role="option"
      aria-selected={selected}
      data-testid={`cell-${index}`}
      data-cell={index}
      tabIndex={focused ? 0 : -1}
      style={{ width: cellWidth }}
      onClick={(e) => onClick(index, e)}
      onDoubleClick={() => onOpen(index)}
    >
      <span className="library-cell-image" style={{ height: imageHeight }}>
        <Thumb entry={entry} />
        {selected && (
          <span className="library-check" aria-hidden>
            <Check size={16} />
          </span>
        )}
      </span>
      <span className="library-cell-name" title={entry.fileName}>
        {truncateMiddle(look.name, cellNameLength(cellWidth))}
      </span>
      <span className="library-cell-meta t-meta data">
        {t.cellLine(look.type, formatBytes(entry.size))}
        {entry.conflict && t.conflictBadge}
      </span>
    </div>
  );
});

interface RowProps {
  index: number;
  entry: LibraryEntry | null;
  selected: boolean;
  focused: boolean;
  collectionName: string;
  nowMs: number;
  onClick: (index: number, event: MouseEvent) => void;
  onOpen: (index: number) => void;
}

export const ListRow = memo(function ListRow({ index, entry, selected, focused, collectionName, nowMs, onClick, onOpen }: RowProps) {
  if (!entry) {
    return <div className="library-row library-skeleton" role="option" aria-selected={false} aria-busy data-testid={`row-${index}`} data-cell={index} tabIndex={focused ? 0 : -1} />;
  }
  const look = lookOf(entry);
  return (
    <div
      className="library-row"
      role="option"
      aria-selected={selected}
      data-testid={`row-${index}`}
      data-cell={index}
      tabIndex={focused ? 0 : -1}
      onClick={(e) => onClick(index, e)}
      onDoubleClick={() => onOpen(index)}
    >
      <span className="library-row-name" title={entry.fileName}>
        {selected && <Check size={14} aria-hidden />} {look.name}
      </span>
      <span>{look.kindWord}</span>
      <span className="library-row-collection">{collectionName}</span>
      <span className="library-row-tags">{entry.meta.tags.join(", ")}</span>
      <span className="data">{formatRelativeDay(entry.modifiedAt, nowMs)}</span>
      <span className="data">{formatBytes(entry.size)}</span>
    </div>
  );
});
