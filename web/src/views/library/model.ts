// The library view's pure parts: the grid's geometry, which pages a scroll position needs, the
// query made of the filters, the selection, and the small text rules of the rail and the dialogs.
// Nothing here may cost O(total): the library can hold a hundred thousand entries.
import type { Density, DocumentModule, EntryKind, LibraryQuery, LibrarySort } from "../../bridge/records.generated";

export const PAGE_SIZE = 200;
export const GAP = 16;
export const PADDING = 16;
export const LIST_ROW_HEIGHT = 36;
export const OVERSCAN = 4;
export const PAGE_FRESH_MS = 10_000;
// While the grid's rows keep moving, its pages are asked for at most this often.
export const PAGE_ASK_MS = 100;
export const SEARCH_DELAY_MS = 200;
export const DAY_MS = 86_400_000;
export const PERIOD_DAYS = [7, 30, 365] as const;
export const PERIOD_TOLERANCE_MS = 3 * DAY_MS;
export const KIND_ORDER: readonly EntryKind[] = ["image", "vector", "model3d", "video", "audio", "font", "palette", "document", "other"];
export const TOP_TAGS = 12;

export type ViewMode = "grid" | "list";

export function thumbWidthFor(density: Density | undefined): number {
  if (density === "compact") return 128;
  if (density === "large") return 200;
  return 160;
}

export interface GridLayout {
  columns: number;
  cellWidth: number;
  imageHeight: number;
  rowHeight: number;
  rowGap: number;
  rows: number;
}

export function gridLayout(width: number, mode: ViewMode, density: Density | undefined, total: number): GridLayout {
  const thumb = thumbWidthFor(density);
  const columns = mode === "list" ? 1 : Math.max(1, Math.round((width - GAP) / (thumb + GAP)));
  const cellWidth = mode === "list" ? Math.max(0, width - 2 * PADDING) : Math.max(0, Math.floor((width - 2 * PADDING - (columns - 1) * GAP) / columns));
  const imageHeight = mode === "list" ? 0 : Math.round(cellWidth * 0.75);
  return {
    columns,
    cellWidth,
    imageHeight,
    rowHeight: mode === "list" ? LIST_ROW_HEIGHT : imageHeight + 52,
    rowGap: mode === "list" ? 0 : GAP,
    rows: Math.ceil(Math.max(0, total) / columns),
  };
}

// Page 0 always, then every page holding an index of the visible rows first..last.
export function pagesToLoad(first: number, last: number, columns: number, total: number): number[] {
  if (total <= 0 || last < first) return [0];
  const firstIndex = Math.max(0, first) * columns;
  const lastIndex = Math.min(total - 1, (last + 1) * columns - 1);
  const from = Math.floor(firstIndex / PAGE_SIZE);
  const to = Math.floor(Math.max(firstIndex, lastIndex) / PAGE_SIZE);
  const pages = [0];
  for (let p = Math.max(1, from); p <= to; p++) pages.push(p);
  return pages;
}

export function samePages(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((p, i) => p === b[i]);
}

// ---- filters and the query ----

export interface Filters {
  sort: LibrarySort;
  kinds?: EntryKind[];
  collections?: string[];
  tags?: string[];
  modifiedAfter?: string;
  onlyConflicts?: boolean;
}

export type ListFilter = "kinds" | "collections" | "tags";

export const INITIAL_FILTERS: Filters = { sort: "modifiedDesc" };

export function buildQuery(filters: Filters, debouncedText: string, projectId: string | null): LibraryQuery {
  const query: LibraryQuery = { ...filters };
  const text = debouncedText.trim();
  if (text) query.text = text;
  if (projectId) query.projectId = projectId;
  return query;
}

export function pageQuery(query: LibraryQuery, page: number): LibraryQuery {
  return { ...query, offset: page * PAGE_SIZE, limit: PAGE_SIZE };
}

// A checkbox keeps its list even when it becomes empty; the query then asks for no value.
export function setListValue(filters: Filters, key: ListFilter, value: string, on: boolean): Filters {
  const list = (filters[key] ?? []) as string[];
  const next = on ? (list.includes(value) ? list : [...list, value]) : list.filter((v) => v !== value);
  return { ...filters, [key]: next };
}

// A chip drops its list with its last value, so the query leaves the filter out.
export function removeChipValue(filters: Filters, key: ListFilter, value: string): Filters {
  const next = ((filters[key] ?? []) as string[]).filter((v) => v !== value);
  const out: Filters = { ...filters };
  if (next.length === 0) delete out[key];
  else (out[key] as string[]) = next;
  return out;
}

export function withoutKey(filters: Filters, key: "modifiedAfter" | "onlyConflicts"): Filters {
  const out: Filters = { ...filters };
  delete out[key];
  return out;
}

export function periodCutoff(days: number, nowMs: number): string {
  return new Date(nowMs - days * DAY_MS).toISOString();
}

// The period shown as checked: the first whose cut-off lies within three days of the stored one.
export function checkedPeriod(modifiedAfter: string | undefined, nowMs: number): number | null {
  if (!modifiedAfter) return null;
  const stored = Date.parse(modifiedAfter);
  if (Number.isNaN(stored)) return null;
  for (const days of PERIOD_DAYS) {
    if (Math.abs(nowMs - days * DAY_MS - stored) < PERIOD_TOLERANCE_MS) return days;
  }
  return null;
}

export type ChipKey =
  | { kind: "list"; key: ListFilter; value: string }
  | { kind: "period" }
  | { kind: "conflicts" }
  | { kind: "project" };

export interface Chip {
  id: string;
  label: string;
  key: ChipKey;
}

export interface ChipLabels {
  kind: (k: EntryKind) => string;
  collection: (id: string) => string;
  project: (id: string) => string;
  period: string;
  conflicts: string;
}

export function filterChips(filters: Filters, projectId: string | null, labels: ChipLabels): Chip[] {
  const chips: Chip[] = [];
  for (const k of filters.kinds ?? []) chips.push({ id: `kind:${k}`, label: labels.kind(k), key: { kind: "list", key: "kinds", value: k } });
  for (const c of filters.collections ?? [])
    chips.push({ id: `collection:${c}`, label: labels.collection(c), key: { kind: "list", key: "collections", value: c } });
  for (const t of filters.tags ?? []) chips.push({ id: `tag:${t}`, label: t, key: { kind: "list", key: "tags", value: t } });
  if (filters.modifiedAfter) chips.push({ id: "period", label: labels.period, key: { kind: "period" } });
  if (filters.onlyConflicts === true) chips.push({ id: "conflicts", label: labels.conflicts, key: { kind: "conflicts" } });
  if (projectId) chips.push({ id: "project", label: labels.project(projectId), key: { kind: "project" } });
  return chips;
}

// The parts of the no-match sentence: the chip labels, then the trimmed search text.
export function noMatchList(chips: readonly Chip[], text: string): string {
  const parts = chips.map((c) => c.label);
  if (text.trim()) parts.push(text.trim());
  return parts.map((p) => `‚${p}‘`).join(" + ");
}

export function topTags(facet: Record<string, number> | undefined): Array<[string, number]> {
  return Object.entries(facet ?? {})
    .sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))
    .slice(0, TOP_TAGS);
}

// ---- tags ----

export function normalizeTag(input: string): string {
  return input.trim().toLowerCase();
}

export function splitBulkTags(input: string): string[] {
  return input
    .split(/[\s,]+/)
    .map(normalizeTag)
    .filter((t) => t.length > 0);
}

export type TagChange = { add: string } | { remove: string };

export function applyTagChange(tags: readonly string[], change: TagChange): string[] {
  if ("add" in change) return tags.includes(change.add) ? [...tags] : [...tags, change.add];
  return tags.filter((t) => t !== change.remove);
}

const DOCUMENT_SUFFIXES: ReadonlyArray<[DocumentModule, string]> = [
  ["mockup", ".mockup.json"],
  ["social", ".social.json"],
];

// A mockup or social document of a project, by the ending of its name in any case.
export function documentOf(fileName: string): { module: DocumentModule; name: string } | null {
  const lower = fileName.toLowerCase();
  for (const [module, suffix] of DOCUMENT_SUFFIXES)
    if (lower.endsWith(suffix)) return { module, name: fileName.slice(0, fileName.length - suffix.length) || fileName };
  return null;
}

// How an entry is named in the grid and the list: the program's own documents by their module and
// name, every other file by its name and its extension.
export interface EntryLook {
  name: string;
  // The word in place of a missing thumbnail, the type on the cell's line, the list's kind column.
  tile: string;
  type: string;
  kindWord: string;
}

export function entryLook(fileName: string, kind: EntryKind, words: { kinds: Record<EntryKind, string>; documentModules: Record<DocumentModule, string>; documentKind: (module: string) => string }): EntryLook {
  const doc = documentOf(fileName);
  if (!doc) {
    const ext = extensionOf(fileName);
    return { name: fileName, tile: `.${ext}`, type: ext, kindWord: words.kinds[kind] };
  }
  const module = words.documentModules[doc.module];
  return { name: doc.name, tile: module, type: module, kindWord: words.documentKind(module) };
}

export function extensionOf(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? "" : fileName.slice(dot + 1).toUpperCase();
}

export function cellNameLength(cellWidth: number): number {
  return Math.max(12, Math.floor(cellWidth / 8));
}

// ---- selection ----

export interface Selection {
  ids: ReadonlySet<string>;
  anchor: number;
  focus: number;
}

export const EMPTY_SELECTION: Selection = { ids: new Set(), anchor: 0, focus: 0 };

// The id at an index when its page has loaded.
export type IdAt = (index: number) => string | null;

export type SelectionAction =
  | { type: "click"; index: number; shift: boolean; ctrl: boolean; idAt: IdAt }
  | { type: "move"; target: number; shift: boolean; ctrl: boolean; idAt: IdAt }
  | { type: "selectAll"; ids: readonly string[] }
  | { type: "clear" }
  | { type: "reset" };

function withRange(ids: ReadonlySet<string>, from: number, to: number, idAt: IdAt): Set<string> {
  const out = new Set(ids);
  const [lo, hi] = from <= to ? [from, to] : [to, from];
  for (let i = lo; i <= hi; i++) {
    const id = idAt(i);
    if (id !== null) out.add(id);
  }
  return out;
}

export function selectionReducer(state: Selection, action: SelectionAction): Selection {
  switch (action.type) {
    case "click": {
      const id = action.idAt(action.index);
      if (id === null) return state;
      if (action.shift) return { ids: withRange(state.ids, state.anchor, action.index, action.idAt), anchor: state.anchor, focus: action.index };
      if (action.ctrl) {
        const ids = new Set(state.ids);
        if (ids.has(id)) ids.delete(id);
        else ids.add(id);
        return { ids, anchor: action.index, focus: action.index };
      }
      return { ids: new Set([id]), anchor: action.index, focus: action.index };
    }
    case "move": {
      if (action.shift) return { ids: withRange(state.ids, state.anchor, action.target, action.idAt), anchor: state.anchor, focus: action.target };
      if (action.ctrl) return { ...state, focus: action.target };
      const id = action.idAt(action.target);
      if (id === null) return { ...state, focus: action.target };
      return { ids: new Set([id]), anchor: action.target, focus: action.target };
    }
    case "selectAll":
      return { ...state, ids: new Set(action.ids) };
    case "clear":
      return state.ids.size === 0 ? state : { ...state, ids: new Set() };
    case "reset":
      return EMPTY_SELECTION;
  }
}

// Where a key moves the focus in the listbox; null for keys that do not move it.
export function keyTarget(key: string, focus: number, columns: number, total: number): number | null {
  let next: number;
  switch (key) {
    case "ArrowRight":
      next = focus + 1;
      break;
    case "ArrowLeft":
      next = focus - 1;
      break;
    case "ArrowDown":
      next = focus + columns;
      break;
    case "ArrowUp":
      next = focus - columns;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = total - 1;
      break;
    default:
      return null;
  }
  if (total <= 0) return null;
  return Math.min(total - 1, Math.max(0, next));
}
