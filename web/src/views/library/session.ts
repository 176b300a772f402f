// The library view's own choices: the filters, the search text, grid or list, the quick view and
// the dialog for tags of several entries. Selection has its reducer in the model; the project of
// the address is the router's.
import type { LibrarySort } from "../../store";
import { type ChipKey, type Filters, INITIAL_FILTERS, type ListFilter, periodCutoff, removeChipValue, setListValue, type ViewMode, withoutKey } from "./model";

export interface LibrarySession {
  filters: Filters;
  searchText: string;
  mode: ViewMode;
  quickIndex: number | null;
  bulkOpen: boolean;
}

export const INITIAL_LIBRARY: LibrarySession = { filters: INITIAL_FILTERS, searchText: "", mode: "grid", quickIndex: null, bulkOpen: false };

export type LibraryAction =
  | { type: "search"; text: string }
  | { type: "mode"; mode: ViewMode }
  | { type: "sort"; sort: LibrarySort }
  | { type: "list"; key: ListFilter; value: string; on: boolean }
  | { type: "period"; days: number | null; nowMs: number }
  | { type: "conflicts"; on: boolean }
  | { type: "removeChip"; key: ChipKey }
  | { type: "clearAll" }
  | { type: "quick"; index: number | null }
  | { type: "bulk"; open: boolean };

function withFilters(s: LibrarySession, filters: Filters): LibrarySession {
  return filters === s.filters ? s : { ...s, filters };
}

function removeChip(filters: Filters, key: ChipKey): Filters {
  switch (key.kind) {
    case "list":
      return removeChipValue(filters, key.key, key.value);
    case "period":
      return withoutKey(filters, "modifiedAfter");
    case "conflicts":
      return withoutKey(filters, "onlyConflicts");
    case "project":
      // The project lives in the address; the view drops it there.
      return filters;
  }
}

export function libraryReducer(s: LibrarySession, a: LibraryAction): LibrarySession {
  switch (a.type) {
    case "search":
      return { ...s, searchText: a.text };
    case "mode":
      return { ...s, mode: a.mode };
    case "sort":
      return withFilters(s, { ...s.filters, sort: a.sort });
    case "list":
      return withFilters(s, setListValue(s.filters, a.key, a.value, a.on));
    case "period":
      return withFilters(s, a.days === null ? withoutKey(s.filters, "modifiedAfter") : { ...s.filters, modifiedAfter: periodCutoff(a.days, a.nowMs) });
    case "conflicts":
      return withFilters(s, { ...s.filters, onlyConflicts: a.on });
    case "removeChip":
      return withFilters(s, removeChip(s.filters, a.key));
    case "clearAll":
      // The sort is how the list is shown, not what it holds: it survives.
      return { ...s, filters: { sort: s.filters.sort }, searchText: "" };
    case "quick":
      return { ...s, quickIndex: a.index };
    case "bulk":
      return { ...s, bulkOpen: a.open };
  }
}
