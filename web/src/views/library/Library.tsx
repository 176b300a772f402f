// The library: a filter rail, a paged virtual grid or list of the matching entries, an inspector
// for one entry and a bar for several. Every page of the list is its own cached query, so the
// application's invalidations reach them all.
import "./library.css";
import { Search } from "lucide-react";
import { type KeyboardEvent, type MouseEvent, useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { Button, EmptyState, Notice, SegmentedControl, SelectField, StageLayout } from "../../components";
import { useDebounced } from "../../hooks/useDebounced";
import { useElementSize } from "../../hooks/useElementSize";
import { describeError, normalizeError } from "../../model/errors";
import { isTypingTarget } from "../../model/keys";
import { hasModuleView } from "../../shell/views";
import { resolveWorld } from "../../shell/uiPreferences";
import {
  droppedFilesStore,
  libraryActions,
  mainActionStore,
  toastStore,
  useCommand,
  useCommandEach,
  useJobs,
  useSettings,
  type EntryStatus,
  type LibraryEntry,
  type LibrarySort,
  useViewActions,
} from "../../store";
import { installDialogStore } from "../../store/installDialog";
import { useRootChoice } from "../onboarding/ChooseRoot";
import { texts } from "../../texts";
import { formatInt } from "../../texts/format";
import { Grid, type GridHandle } from "./Grid";
import { BulkTagsDialog, Inspector, MultiBar, QuickView, type HandOff } from "./Inspector";
import {
  buildQuery,
  EMPTY_SELECTION,
  filterChips,
  gridLayout,
  INITIAL_FILTERS,
  keyTarget,
  noMatchList,
  normalizeTag,
  PAGE_FRESH_MS,
  PAGE_SIZE,
  pageQuery,
  periodCutoff,
  removeChipValue,
  samePages,
  SEARCH_DELAY_MS,
  selectionReducer,
  setListValue,
  splitBulkTags,
  withoutKey,
  type Chip,
  type Filters,
  type ListFilter,
  type ViewMode,
} from "./model";
import { CounterAndChips, FilterRail } from "./Rail";
import { TagQueue } from "./tagQueue";

const t = texts.library;
const SAVED_SHOWN_MS = 2000;
const PROGRAMS_STALE_MS = 30_000;
const SORTS: LibrarySort[] = ["modifiedDesc", "nameAsc", "kind", "sizeDesc"];
const HANDOFF_ROUTES: Record<HandOff, { module: "print" | "mockup" | "cutout"; path: string }> = {
  print: { module: "print", path: "/druck" },
  mockup: { module: "mockup", path: "/mockups" },
  cutout: { module: "cutout", path: "/freistellen" },
};
const SURROUND_WORDS = { light: "hell", mid: "mittel", dark: "dunkel" } as const;

function errorToast(e: unknown, part: "title" | "text"): void {
  toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e))[part] });
}

export default function Library() {
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const projectId = params.get("projekt");
  const status = useCommand("library_status");
  const projects = useCommand("projects_list", { retry: false });
  const programs = useCommand("programs_list", { staleTime: PROGRAMS_STALE_MS });
  const settings = useSettings();
  const scan = useJobs((s) => s.active.find((j) => j.kind === "libraryScan") ?? null);
  const rootChoice = useRootChoice();

  const [filters, setFilters] = useState<Filters>(INITIAL_FILTERS);
  const [searchText, setSearchText] = useState("");
  const [mode, setMode] = useState<ViewMode>("grid");
  const [selection, dispatch] = useReducer(selectionReducer, EMPTY_SELECTION);
  const [quickIndex, setQuickIndex] = useState<number | null>(null);
  const [bulkOpen, setBulkOpen] = useState(false);
  const [pages, setPages] = useState<number[]>([0]);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [scrollElement, setScrollElement] = useState<HTMLDivElement | null>(null);
  const gridRef = useRef<GridHandle>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const tagInputRef = useRef<HTMLInputElement>(null);
  const [nowMs] = useState(() => Date.now());

  const debounced = useDebounced(searchText, SEARCH_DELAY_MS);
  const query = useMemo(() => buildQuery(filters, debounced, projectId), [filters, debounced, projectId]);
  const queryId = JSON.stringify(query);
  const configured = status.data?.configured ?? true;
  const enabled = status.data?.configured === true;

  // A new query starts at the top with nothing selected.
  const firstQuery = useRef(queryId);
  useEffect(() => {
    if (firstQuery.current === queryId) return;
    firstQuery.current = queryId;
    dispatch({ type: "reset" });
    setPages([0]);
    gridRef.current?.scrollToTop();
  }, [queryId]);

  const page0 = useCommand("library_query", { req: pageQuery(query, 0) }, { staleTime: PAGE_FRESH_MS, retry: false, enabled, keepPrevious: true });
  const laterPages = useMemo(() => pages.filter((p) => p > 0), [pages]);
  const laterRequests = useMemo(() => laterPages.map((p) => pageQuery(query, p)), [laterPages, query]);
  const later = useCommandEach("library_query", laterRequests, { staleTime: PAGE_FRESH_MS, retry: false, enabled });
  const laterFetching = later.some((q) => q.isFetching);
  // Changes exactly when a later page arrives; the query results themselves are new arrays each render.
  const laterStamp = later.map((q) => q.dataUpdatedAt).join(",");

  const loaded = useMemo(() => {
    const map = new Map<number, LibraryEntry[]>();
    if (page0.data) map.set(0, page0.data.entries);
    laterPages.forEach((p, i) => {
      const data = later[i]?.data;
      if (data) map.set(p, data.entries);
    });
    return map;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `later` is read through its stamp
  }, [page0.data, laterPages, laterStamp]);

  const entryAt = useCallback((i: number) => loaded.get(Math.floor(i / PAGE_SIZE))?.[i % PAGE_SIZE] ?? null, [loaded]);
  const idAt = useCallback((i: number) => entryAt(i)?.id ?? null, [entryAt]);
  const total = page0.data?.total ?? 0;
  const facets = page0.data?.facets;
  const collections = status.data?.collections ?? [];
  const entryCount = status.data?.entryCount ?? 0;

  const width = useElementSize(scrollElement).width;
  const layout = gridLayout(width, mode, settings.data?.ui.density, total);

  const onPages = useCallback((next: number[]) => setPages((old) => (samePages(old, next) ? old : next)), []);

  // The selected entries that have loaded, in index order; the work is bounded by the loaded pages.
  const selectedEntries = useMemo(() => {
    if (selection.ids.size === 0) return [];
    const out: LibraryEntry[] = [];
    for (const p of [...loaded.keys()].sort((a, b) => a - b)) for (const e of loaded.get(p) ?? []) if (selection.ids.has(e.id)) out.push(e);
    return out;
  }, [loaded, selection.ids]);
  const single = selectedEntries.length === 1 && selection.ids.size === 1 ? selectedEntries[0]! : null;

  const tagQueue = useMemo(
    () =>
      new TagQueue(
        (entryId, tags) => libraryActions.updateMeta(entryId, { tags }),
        (e) => errorToast(e, "text"),
      ),
    [],
  );
  useSyncExternalStore(tagQueue.subscribe, tagQueue.version);

  useEffect(() => {
    if (savedAt === null) return;
    const timer = setTimeout(() => setSavedAt(null), SAVED_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [savedAt]);

  const programName = (id: string | null) => (id ? (programs.data?.programs.find((p) => p.id === id)?.name ?? null) : null);

  const openEntry = useCallback(
    async (entry: LibraryEntry) => {
      const programId = entry.openWith;
      try {
        if (!programId) {
          await libraryActions.reveal(entry.id);
          return;
        }
        const program = programs.data?.programs.find((p) => p.id === programId);
        if (program && program.installations.length === 0) {
          installDialogStore.getState().open({ programId });
          return;
        }
        const handle = await libraryActions.entryHandle(entry.id);
        await libraryActions.launch(programId, handle.id);
        toastStore.getState().push({ kind: "info", text: t.launching(program?.name ?? programId) });
      } catch (e) {
        errorToast(e, "text");
      }
    },
    [programs.data],
  );

  const handOff = async (entry: LibraryEntry, to: HandOff) => {
    try {
      const handle = await libraryActions.entryHandle(entry.id);
      droppedFilesStore.getState().push([handle]);
      navigate(HANDOFF_ROUTES[to].path);
    } catch (e) {
      errorToast(e, "title");
    }
  };

  const reveal = (entry: LibraryEntry) => void libraryActions.reveal(entry.id).catch((e: unknown) => errorToast(e, "text"));
  const patch = (entry: LibraryEntry, p: { collection: string | null } | { status: EntryStatus }) =>
    void libraryActions.updateMeta(entry.id, p).catch((e: unknown) => errorToast(e, "text"));
  const changeTag = (entry: LibraryEntry, change: { add: string } | { remove: string }) => {
    if (tagQueue.change(entry.id, entry.meta.tags, change)) setSavedAt(Date.now());
  };
  const bulk = (change: { collection: string | null } | { addTags: string[] }) => {
    const entryIds = selectedEntries.map((e) => e.id);
    libraryActions
      .bulkMeta({ entryIds, ...change })
      .then((n) => toastStore.getState().push({ kind: "info", text: t.savedFor(n) }))
      .catch((e: unknown) => errorToast(e, "text"));
  };

  // Ctrl+Enter anywhere opens the entry of the inspector.
  useEffect(() => {
    if (!single) return;
    mainActionStore.getState().set(() => void openEntry(single));
    return () => mainActionStore.getState().set(null);
  }, [single, openEntry]);

  // Ctrl+F focuses the search while the view is shown.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const onCellClick = useCallback(
    (index: number, event: MouseEvent) => {
      dispatch({ type: "click", index, shift: event.shiftKey, ctrl: event.ctrlKey || event.metaKey, idAt });
    },
    [idAt],
  );
  const onCellOpen = useCallback(
    (index: number) => {
      const entry = entryAt(index);
      if (entry) void openEntry(entry);
    },
    [entryAt, openEntry],
  );

  const onGridKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (isTypingTarget(event.target)) return;
    const ctrl = event.ctrlKey || event.metaKey;
    const target = keyTarget(event.key, selection.focus, layout.columns, total);
    if (target !== null) {
      event.preventDefault();
      dispatch({ type: "move", target, shift: event.shiftKey, ctrl, idAt });
      gridRef.current?.focusIndex(target);
      return;
    }
    if (ctrl && event.key.toLowerCase() === "a") {
      event.preventDefault();
      const ids: string[] = [];
      for (const list of loaded.values()) for (const e of list) ids.push(e.id);
      dispatch({ type: "selectAll", ids });
    } else if (event.key === "Escape" && selection.ids.size > 0) {
      event.preventDefault();
      dispatch({ type: "clear" });
    }
  };
  // Space, Enter and T stand in the action table; the grid says what they do here.
  useViewActions(scrollElement, {
    quickLook: () => {
      if (entryAt(selection.focus)) setQuickIndex(selection.focus);
    },
    openInProgram: () => {
      const entry = entryAt(selection.focus);
      if (entry) void openEntry(entry);
    },
    editTags: () => tagInputRef.current?.focus(),
  });

  const chips = filterChips(filters, projectId, {
    kind: (k) => t.kinds[k],
    collection: (id) => collections.find((c) => c.id === id)?.name ?? id,
    project: (id) => projects.data?.find((p) => p.id === id)?.name ?? id,
    period: t.chipPeriod,
    conflicts: t.conflicts,
  });
  const clearAll = () => {
    setFilters({ sort: filters.sort });
    setSearchText("");
    setParams(new URLSearchParams(), { replace: true });
  };
  const removeChip = (chip: Chip) => {
    const key = chip.key;
    if (key.kind === "list") setFilters((f) => removeChipValue(f, key.key, key.value));
    else if (key.kind === "period") setFilters((f) => withoutKey(f, "modifiedAfter"));
    else if (key.kind === "conflicts") setFilters((f) => withoutKey(f, "onlyConflicts"));
    else setParams(new URLSearchParams(), { replace: true });
  };

  const world = settings.data ? resolveWorld(settings.data.ui) : "paper";
  const tone = settings.data?.ui.surround?.[world] ?? (world === "ink" ? "dark" : "light");
  const surround = SURROUND_WORDS[tone] ?? "dunkel";
  const handOffs = (Object.keys(HANDOFF_ROUTES) as HandOff[]).filter((h) => hasModuleView(HANDOFF_ROUTES[h].module));

  let preview;
  if (!configured) {
    preview = (
      <EmptyState
        heading={t.noRootTitle}
        actions={
          <Button variant="primary" disabled={rootChoice.busy} onClick={() => rootChoice.start()}>
            {t.chooseFolder}
          </Button>
        }
      >
        {t.noRootText}
      </EmptyState>
    );
  } else if (page0.error) {
    preview = (
      <Notice
        kind="error"
        testId="library-error"
        title={t.errorTitle(status.data?.root ?? "")}
        actions={
          <>
            <Button onClick={libraryActions.retry}>{texts.common.retry}</Button>
            <Button onClick={() => rootChoice.start()}>{t.otherFolder}</Button>
          </>
        }
      >
        {describeError(page0.error).safe}
      </Notice>
    );
  } else if (page0.data && total === 0 && (chips.length > 0 || searchText.trim() !== "")) {
    preview = (
      <div data-testid="library-nomatch">
        <EmptyState actions={<Button onClick={clearAll}>{t.noMatchAction}</Button>}>{t.noMatch(noMatchList(chips, searchText))}</EmptyState>
      </div>
    );
  } else {
    preview = (
      <Grid
        handle={gridRef}
        mode={mode}
        layout={layout}
        total={total}
        busy={page0.isFetching || laterFetching}
        entryAt={entryAt}
        selected={selection.ids}
        focus={selection.focus}
        collections={collections}
        nowMs={nowMs}
        onScrollElement={setScrollElement}
        onPages={onPages}
        onCellClick={onCellClick}
        onCellOpen={onCellOpen}
        onKeyDown={onGridKey}
      />
    );
  }

  let inspector;
  if (single) {
    inspector = (
      <Inspector
        key={single.id}
        surround={surround}
        entry={single}
        tags={tagQueue.tagsOf(single.id, single.meta.tags)}
        collections={collections}
        programName={programName(single.openWith)}
        savedVisible={savedAt !== null}
        handOffs={handOffs}
        nowMs={nowMs}
        tagInputRef={tagInputRef}
        onPatchCollection={(collection) => patch(single, { collection })}
        onPatchStatus={(s) => patch(single, { status: s })}
        onAddTag={(input) => {
          const tag = normalizeTag(input);
          if (tag) changeTag(single, { add: tag });
        }}
        onRemoveTag={(tag) => changeTag(single, { remove: tag })}
        onOpen={() => void openEntry(single)}
        onHandOff={(to) => void handOff(single, to)}
        onReveal={() => reveal(single)}
      />
    );
  } else if (selection.ids.size > 1) {
    inspector = <p className="t-meta">{t.selected(selection.ids.size)}</p>;
  } else {
    inspector = (
      <p className="t-meta" data-testid="inspector-empty">
        {t.inspectorEmpty}
      </p>
    );
  }

  const quickEntry = quickIndex === null ? null : entryAt(quickIndex);

  return (
    <StageLayout
      title={t.title}
      testId="screen-library"
      context={status.data?.root ?? undefined}
      inspectorTitle={t.inspectorTitle}
      tools={
        <>
          <label className="library-search">
            <Search size={16} aria-hidden />
            <input
              ref={searchRef}
              type="search"
              value={searchText}
              placeholder={t.searchPlaceholder(formatInt(entryCount))}
              aria-label={t.searchLabel}
              data-testid="library-search"
              onChange={(e) => setSearchText(e.target.value)}
            />
          </label>
          <SegmentedControl
            label={t.viewLabel}
            value={mode}
            options={[
              { value: "grid", label: t.viewGrid },
              { value: "list", label: t.viewList },
            ]}
            onChange={(m) => {
              setMode(m);
              gridRef.current?.scrollToTop();
            }}
          />
          <SelectField
            bare
            label={t.sortLabel}
            value={filters.sort}
            options={SORTS.map((s) => ({ value: s, label: t.sort[s] }))}
            onChange={(v) => setFilters((f) => ({ ...f, sort: v as LibrarySort }))}
          />
        </>
      }
      preview={
        <div className="library-body" data-umfeld={surround}>
          <FilterRail
            filters={filters}
            facets={facets}
            collections={collections}
            nowMs={nowMs}
            onList={(key: ListFilter, value, on) => setFilters((f) => setListValue(f, key, value, on))}
            onPeriod={(days) =>
              setFilters((f) => (days === null ? withoutKey(f, "modifiedAfter") : { ...f, modifiedAfter: periodCutoff(days, Date.now()) }))
            }
            onConflicts={(on) => setFilters((f) => ({ ...f, onlyConflicts: on }))}
          />
          <div className="library-main">
            {configured && (
              <CounterAndChips
                total={total}
                entryCount={entryCount}
                scanProgress={scan ? (scan.progress ?? 0) : null}
                chips={chips}
                onRemove={removeChip}
                onClear={clearAll}
              />
            )}
            {preview}
          </div>
          {rootChoice.dialog}
          <BulkTagsDialog
            open={bulkOpen}
            onClose={() => setBulkOpen(false)}
            onAdd={(input) => {
              const tags = splitBulkTags(input);
              if (tags.length > 0) bulk({ addTags: tags });
              setBulkOpen(false);
            }}
          />
          <QuickView surround={surround} index={quickIndex} total={total} entry={quickEntry} onMove={setQuickIndex} onClose={() => setQuickIndex(null)} />
        </div>
      }
      inspector={inspector}
      output={
        selectedEntries.length > 1 ? (
          <MultiBar
            count={selectedEntries.length}
            collections={collections}
            canPrint={hasModuleView("print")}
            onTags={() => setBulkOpen(true)}
            onCollection={(collection) => bulk({ collection })}
            onPrint={() => void handOff(selectedEntries[0]!, "print")}
            onReveal={() => reveal(selectedEntries[0]!)}
            onClear={() => dispatch({ type: "clear" })}
          />
        ) : undefined
      }
    />
  );
}
