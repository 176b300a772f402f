// The library: a filter rail, a paged virtual grid or list of the matching entries, an inspector
// for one entry and a bar for several.
import "./library.css";
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useSearchParams } from "react-router";
import { StageLayout } from "../../components";
import { useDebounced } from "../../hooks/useDebounced";
import { useElementSize } from "../../hooks/useElementSize";
import { useHasModuleView } from "../../hooks/useModuleViews";
import { resolveWorld, useCommand, useMainAction, useJobs, useSettings, type LibraryEntry } from "../../store";
import { useRootChoice } from "../onboarding/ChooseRoot";
import { texts } from "../../texts";
import { Grid, type GridHandle } from "./Grid";
import { BulkTagsDialog, QuickView } from "./Dialogs";
import { MultiBar, type HandOff } from "./Inspector";
import { buildQuery, EMPTY_SELECTION, filterChips, gridLayout, noMatchList, SEARCH_DELAY_MS, selectionReducer, splitBulkTags, type Chip } from "./model";
import { InspectorPane, StagePane, type StageState } from "./Panes";
import { CounterAndChips, FilterRail } from "./Rail";
import { INITIAL_LIBRARY, libraryReducer } from "./session";
import { LibraryTools } from "./Tools";
import { HANDOFF_ROUTES, useEntryActions } from "./useEntryActions";
import { useGridInput } from "./useGridInput";
import { useLibraryPages } from "./useLibraryPages";

const t = texts.library;
const SURROUND_WORDS = { light: "hell", mid: "mittel", dark: "dunkel" } as const;

export default function Library() {
  const [params, setParams] = useSearchParams();
  const projectId = params.get("projekt");
  const status = useCommand("library_status");
  const projects = useCommand("projects_list", { retry: false });
  const settings = useSettings();
  const scan = useJobs((s) => s.active.find((j) => j.kind === "libraryScan") ?? null);
  const rootChoice = useRootChoice();
  const hasModuleView = useHasModuleView();

  const [session, act] = useReducer(libraryReducer, INITIAL_LIBRARY);
  const { filters, searchText, mode, quickIndex } = session;
  const [selection, dispatch] = useReducer(selectionReducer, EMPTY_SELECTION);
  const [scrollElement, setScrollElement] = useState<HTMLDivElement | null>(null);
  const gridRef = useRef<GridHandle>(null);
  const tagInputRef = useRef<HTMLInputElement>(null);
  const [nowMs] = useState(() => Date.now());

  const debounced = useDebounced(searchText, SEARCH_DELAY_MS);
  const query = useMemo(() => buildQuery(filters, debounced, projectId), [filters, debounced, projectId]);
  const queryId = JSON.stringify(query);
  const configured = status.data?.configured ?? true;
  const list = useLibraryPages(query, status.data?.configured === true);
  const { loaded, entryAt, idAt, total, toFirstPage } = list;

  // A new query starts at the top with nothing selected.
  const firstQuery = useRef(queryId);
  useEffect(() => {
    if (firstQuery.current === queryId) return;
    firstQuery.current = queryId;
    dispatch({ type: "reset" });
    toFirstPage();
    gridRef.current?.scrollToTop();
  }, [queryId, toFirstPage]);

  const collections = status.data?.collections ?? [];
  const entryCount = status.data?.entryCount ?? 0;
  const width = useElementSize(scrollElement).width;
  const layout = gridLayout(width, mode, settings.data?.ui.density, total);

  // The selected entries that have loaded, in index order; the work is bounded by the loaded pages.
  const selectedEntries = useMemo(() => {
    if (selection.ids.size === 0) return [];
    const out: LibraryEntry[] = [];
    for (const p of [...loaded.keys()].sort((a, b) => a - b)) for (const e of loaded.get(p) ?? []) if (selection.ids.has(e.id)) out.push(e);
    return out;
  }, [loaded, selection.ids]);
  const single = selectedEntries.length === 1 && selection.ids.size === 1 ? selectedEntries[0]! : null;
  const actions = useEntryActions(selectedEntries);
  const { openEntry } = actions;

  // Ctrl+Enter anywhere opens the entry of the inspector.
  useMainAction(single ? () => void openEntry(single) : null);

  const input = useGridInput({
    selection,
    dispatch,
    columns: layout.columns,
    total,
    loaded,
    entryAt,
    idAt,
    openEntry,
    gridRef,
    tagInputRef,
    scrollElement,
    quickLook: (index) => act({ type: "quick", index }),
  });

  const chips = filterChips(filters, projectId, {
    kind: (k) => t.kinds[k],
    collection: (id) => collections.find((c) => c.id === id)?.name ?? id,
    project: (id) => projects.data?.find((p) => p.id === id)?.name ?? id,
    period: t.chipPeriod,
    conflicts: t.conflicts,
  });
  const clearAll = () => {
    act({ type: "clearAll" });
    setParams(new URLSearchParams(), { replace: true });
  };
  const removeChip = (chip: Chip) => {
    if (chip.key.kind === "project") setParams(new URLSearchParams(), { replace: true });
    else act({ type: "removeChip", key: chip.key });
  };

  const world = settings.data ? resolveWorld(settings.data.ui) : "paper";
  const tone = settings.data?.ui.surround?.[world] ?? (world === "ink" ? "dark" : "light");
  const surround = SURROUND_WORDS[tone] ?? "dunkel";
  const handOffs = (Object.keys(HANDOFF_ROUTES) as HandOff[]).filter((h) => hasModuleView(HANDOFF_ROUTES[h].module));

  let stage: StageState = { kind: "grid" };
  if (!configured) stage = { kind: "noRoot" };
  else if (list.page0.error) stage = { kind: "error", error: list.page0.error };
  else if (list.page0.data && total === 0 && (chips.length > 0 || searchText.trim() !== "")) stage = { kind: "noMatch", text: noMatchList(chips, searchText) };

  return (
    <StageLayout
      title={t.title}
      testId="screen-library"
      context={status.data?.root ?? undefined}
      inspectorTitle={t.inspectorTitle}
      tools={
        <LibraryTools
          searchText={searchText}
          entryCount={entryCount}
          mode={mode}
          sort={filters.sort}
          onSearch={(text) => act({ type: "search", text })}
          onMode={(m) => {
            act({ type: "mode", mode: m });
            gridRef.current?.scrollToTop();
          }}
          onSort={(sort) => act({ type: "sort", sort })}
        />
      }
      preview={
        <div className="library-body" data-umfeld={surround}>
          <FilterRail
            filters={filters}
            facets={list.facets}
            collections={collections}
            nowMs={nowMs}
            onList={(key, value, on) => act({ type: "list", key, value, on })}
            onPeriod={(days) => act({ type: "period", days, nowMs: Date.now() })}
            onConflicts={(on) => act({ type: "conflicts", on })}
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
            <StagePane
              state={stage}
              root={status.data?.root ?? ""}
              rootBusy={rootChoice.busy}
              chooseRoot={() => rootChoice.start()}
              clearAll={clearAll}
              grid={
                <Grid
                  handle={gridRef}
                  mode={mode}
                  layout={layout}
                  total={total}
                  busy={list.busy}
                  entryAt={entryAt}
                  selected={selection.ids}
                  focus={selection.focus}
                  collections={collections}
                  nowMs={nowMs}
                  onScrollElement={setScrollElement}
                  onPages={list.onPages}
                  onCellClick={input.onCellClick}
                  onCellOpen={input.onCellOpen}
                  onKeyDown={input.onKeyDown}
                />
              }
            />
          </div>
          {rootChoice.dialog}
          <BulkTagsDialog
            open={session.bulkOpen}
            onClose={() => act({ type: "bulk", open: false })}
            onAdd={(input) => {
              const tags = splitBulkTags(input);
              if (tags.length > 0) actions.bulk({ addTags: tags });
              act({ type: "bulk", open: false });
            }}
          />
          <QuickView
            surround={surround}
            index={quickIndex}
            total={total}
            entry={quickIndex === null ? null : entryAt(quickIndex)}
            onMove={(index) => act({ type: "quick", index })}
            onClose={() => act({ type: "quick", index: null })}
          />
        </div>
      }
      inspector={
        <InspectorPane
          single={single}
          selectedCount={selection.ids.size}
          surround={surround}
          collections={collections}
          handOffs={handOffs}
          nowMs={nowMs}
          tagInputRef={tagInputRef}
          actions={actions}
        />
      }
      output={
        selectedEntries.length > 1 ? (
          <MultiBar
            count={selectedEntries.length}
            collections={collections}
            canPrint={hasModuleView("print")}
            onTags={() => act({ type: "bulk", open: true })}
            onCollection={(collection) => actions.bulk({ collection })}
            onPrint={() => void actions.handOff(selectedEntries[0]!, "print")}
            onReveal={() => actions.reveal(selectedEntries[0]!)}
            onClear={() => dispatch({ type: "clear" })}
            onPack={actions.packExport}
            packing={actions.packing}
          />
        ) : undefined
      }
    />
  );
}
