// The virtual listbox of the library: only the visible rows and four on each side are rendered,
// and only the pages holding visible indices are asked for.
import { useVirtualizer } from "@tanstack/react-virtual";
import { type KeyboardEvent, type MouseEvent, useEffect, useImperativeHandle, useRef, type Ref } from "react";
import type { LibraryEntry, Collection } from "../../store";
import { texts } from "../../texts";
import { GridCell, ListRow } from "./Cells";
import { OVERSCAN, PADDING, pagesToLoad, type GridLayout, type ViewMode } from "./model";

const t = texts.library;
const FOCUS_RETRY_FRAMES = 8;

export interface GridHandle {
  focusIndex(index: number): void;
  scrollToTop(): void;
}

export interface GridProps {
  handle: Ref<GridHandle>;
  mode: ViewMode;
  layout: GridLayout;
  total: number;
  busy: boolean;
  entryAt: (index: number) => LibraryEntry | null;
  selected: ReadonlySet<string>;
  focus: number;
  collections: readonly Collection[];
  nowMs: number;
  onScrollElement: (el: HTMLDivElement | null) => void;
  onPages: (pages: number[]) => void;
  onCellClick: (index: number, event: MouseEvent) => void;
  onCellOpen: (index: number) => void;
  onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => void;
}

export function Grid(props: GridProps) {
  const { layout, mode, total, entryAt, selected, focus } = props;
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const listboxRef = useRef<HTMLDivElement | null>(null);
  const stride = layout.rowHeight;
  const virtualizer = useVirtualizer({
    count: layout.rows,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => stride,
    overscan: OVERSCAN,
    paddingStart: PADDING,
    paddingEnd: PADDING,
    gap: layout.rowGap,
  });

  useEffect(() => {
    virtualizer.measure();
  }, [virtualizer, stride, layout.rowGap, layout.columns]);

  const range = virtualizer.range;
  const first = range?.startIndex ?? 0;
  const last = range?.endIndex ?? 0;
  const { onPages } = props;
  useEffect(() => {
    onPages(pagesToLoad(first, last, layout.columns, total));
  }, [first, last, layout.columns, total, onPages]);

  useImperativeHandle(
    props.handle,
    () => ({
      focusIndex(index: number) {
        const row = Math.floor(index / Math.max(1, layout.columns));
        virtualizer.scrollToIndex(row, { align: "auto" });
        let frames = 0;
        const attempt = () => {
          // A later retry must not take the focus back from where the user has moved it meanwhile.
          const active = document.activeElement;
          if (active && active !== document.body && !listboxRef.current?.contains(active)) return;
          const el = listboxRef.current?.querySelector<HTMLElement>(`[data-cell="${index}"]`);
          if (el) el.focus({ preventScroll: true });
          else if (frames++ < FOCUS_RETRY_FRAMES) requestAnimationFrame(attempt);
        };
        requestAnimationFrame(attempt);
      },
      scrollToTop() {
        virtualizer.scrollToOffset(0);
      },
    }),
    [virtualizer, layout.columns],
  );

  const items = virtualizer.getVirtualItems();
  const focusRow = Math.floor(focus / Math.max(1, layout.columns));
  const focusRendered = items.some((i) => i.index === focusRow);
  const collectionName = (id: string | null) => (id ? (props.collections.find((c) => c.id === id)?.name ?? "") : "");

  return (
    <div
      className="library-scroll"
      ref={(el) => {
        scrollRef.current = el;
        props.onScrollElement(el);
      }}
    >
      <div
        ref={listboxRef}
        className={`library-listbox library-${mode}`}
        role="listbox"
        aria-label={t.gridLabel}
        aria-multiselectable
        aria-busy={props.busy || undefined}
        data-testid="library-grid"
        tabIndex={focusRendered && total > 0 ? -1 : 0}
        style={{ height: virtualizer.getTotalSize() }}
        onKeyDown={props.onKeyDown}
        onFocus={(e) => {
          if (e.target !== e.currentTarget) return;
          const el =
            e.currentTarget.querySelector<HTMLElement>(`[data-cell="${focus}"]`) ?? e.currentTarget.querySelector<HTMLElement>("[data-cell]");
          el?.focus({ preventScroll: true });
        }}
      >
        {items.map((item) => {
          const cells = [];
          for (let c = 0; c < layout.columns; c++) {
            const index = item.index * layout.columns + c;
            if (index >= total) break;
            const entry = entryAt(index);
            const isSelected = entry !== null && selected.has(entry.id);
            cells.push(
              mode === "grid" ? (
                <GridCell
                  key={index}
                  index={index}
                  entry={entry}
                  selected={isSelected}
                  focused={index === focus}
                  cellWidth={layout.cellWidth}
                  imageHeight={layout.imageHeight}
                  onClick={props.onCellClick}
                  onOpen={props.onCellOpen}
                />
              ) : (
                <ListRow
                  key={index}
                  index={index}
                  entry={entry}
                  selected={isSelected}
                  focused={index === focus}
                  collectionName={collectionName(entry?.meta.collection ?? null)}
                  nowMs={props.nowMs}
                  onClick={props.onCellClick}
                  onOpen={props.onCellOpen}
                />
              ),
            );
          }
          return (
            <div
              key={item.key}
              role="presentation"
              className="library-vrow"
              style={{ transform: `translateY(${item.start}px)`, height: layout.rowHeight }}
            >
              {cells}
            </div>
          );
        })}
      </div>
    </div>
  );
}
