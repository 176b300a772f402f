// The library's tools: the search (Ctrl+F focuses it while the view is shown), grid or list, and
// the sort.
import { Search } from "lucide-react";
import { useEffect, useRef } from "react";
import { SegmentedControl, SelectField } from "../../components";
import type { LibrarySort } from "../../store";
import { texts } from "../../texts";
import { formatInt } from "../../texts/format";
import type { ViewMode } from "./model";

const t = texts.library;
const SORTS: LibrarySort[] = ["modifiedDesc", "nameAsc", "kind", "sizeDesc"];

export function LibraryTools({
  searchText,
  entryCount,
  mode,
  sort,
  onSearch,
  onMode,
  onSort,
}: {
  searchText: string;
  entryCount: number;
  mode: ViewMode;
  sort: LibrarySort;
  onSearch: (text: string) => void;
  onMode: (mode: ViewMode) => void;
  onSort: (sort: LibrarySort) => void;
}) {
  const searchRef = useRef<HTMLInputElement>(null);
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
  return (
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
          onChange={(e) => onSearch(e.target.value)}
        />
      </label>
      <SegmentedControl
        label={t.viewLabel}
        value={mode}
        options={[
          { value: "grid", label: t.viewGrid },
          { value: "list", label: t.viewList },
        ]}
        onChange={onMode}
      />
      <SelectField bare label={t.sortLabel} value={sort} options={SORTS.map((s) => ({ value: s, label: t.sort[s] }))} onChange={(v) => onSort(v as LibrarySort)} />
    </>
  );
}
