// The pointer and the keys on the library's grid: click and double click on an entry, the arrows
// with Shift and Ctrl, Ctrl+A and Escape, and the view's keys of the action table.
import { type Dispatch, type KeyboardEvent, type MouseEvent, type RefObject, useCallback } from "react";
import { isTypingTarget } from "../../model/keys";
import { type LibraryEntry, useViewActions } from "../../store";
import type { GridHandle } from "./Grid";
import { keyTarget, type Selection, type SelectionAction } from "./model";

export interface GridInput {
  selection: Selection;
  dispatch: Dispatch<SelectionAction>;
  columns: number;
  total: number;
  loaded: ReadonlyMap<number, LibraryEntry[]>;
  entryAt: (index: number) => LibraryEntry | null;
  idAt: (index: number) => string | null;
  openEntry: (entry: LibraryEntry) => Promise<void>;
  gridRef: RefObject<GridHandle | null>;
  tagInputRef: RefObject<HTMLInputElement | null>;
  scrollElement: HTMLElement | null;
  quickLook: (index: number) => void;
}

export function useGridInput({ selection, dispatch, columns, total, loaded, entryAt, idAt, openEntry, gridRef, tagInputRef, scrollElement, quickLook }: GridInput) {
  const onCellClick = useCallback(
    (index: number, event: MouseEvent) => {
      dispatch({ type: "click", index, shift: event.shiftKey, ctrl: event.ctrlKey || event.metaKey, idAt });
    },
    [dispatch, idAt],
  );
  const onCellOpen = useCallback(
    (index: number) => {
      const entry = entryAt(index);
      if (entry) void openEntry(entry);
    },
    [entryAt, openEntry],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (isTypingTarget(event.target)) return;
    const ctrl = event.ctrlKey || event.metaKey;
    const target = keyTarget(event.key, selection.focus, columns, total);
    if (target !== null) {
      event.preventDefault();
      dispatch({ type: "move", target, shift: event.shiftKey, ctrl, idAt });
      gridRef.current?.focusIndex(target);
      return;
    }
    if (ctrl && event.key.toLowerCase() === "a") {
      event.preventDefault();
      const ids: string[] = [];
      for (const page of loaded.values()) for (const e of page) ids.push(e.id);
      dispatch({ type: "selectAll", ids });
    } else if (event.key === "Escape" && selection.ids.size > 0) {
      event.preventDefault();
      dispatch({ type: "clear" });
    }
  };

  // Space, Enter and T stand in the action table; the grid says what they do here.
  useViewActions(scrollElement, {
    quickLook: () => {
      if (entryAt(selection.focus)) quickLook(selection.focus);
    },
    openInProgram: () => {
      const entry = entryAt(selection.focus);
      if (entry) void openEntry(entry);
    },
    editTags: () => {
      const input = tagInputRef.current;
      input?.focus();
      // Not every engine scrolls a focused field whole into its scrolling box; the form with its button is brought in.
      input?.closest("form")?.scrollIntoView({ block: "nearest" });
    },
  });

  return { onCellClick, onCellOpen, onKeyDown };
}
