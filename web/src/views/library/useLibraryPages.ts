// The pages of the library's list: every page is its own cached query, so the application's
// invalidations reach them all; only the pages the grid shows are asked for.
import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useCommand, useCommandEach, type LibraryEntry, type LibraryQuery } from "../../store";
import { PAGE_ASK_MS, PAGE_FRESH_MS, PAGE_SIZE, pageQuery, samePages } from "./model";

export function useLibraryPages(query: LibraryQuery, enabled: boolean) {
  const [pages, setPages] = useState<number[]>([0]);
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
  // A fast scroll passes new rows every frame; a page asked for on each of them answers after its
  // rows have gone and still costs a query in the program and a render here. So the pages are asked
  // for at once after a pause and at most every PAGE_ASK_MS while the rows keep moving, always
  // for the rows shown last. The view's render for new pages may wait behind the scroll's frames.
  const wanted = useRef<number[] | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastAsk = useRef(Number.NEGATIVE_INFINITY);
  const ask = useCallback(() => {
    timer.current = null;
    lastAsk.current = performance.now();
    const next = wanted.current;
    if (next) startTransition(() => setPages((old) => (samePages(old, next) ? old : next)));
  }, []);
  const onPages = useCallback(
    (next: number[]) => {
      wanted.current = next;
      if (timer.current !== null) return;
      const wait = lastAsk.current + PAGE_ASK_MS - performance.now();
      if (wait <= 0) ask();
      else timer.current = setTimeout(ask, wait);
    },
    [ask],
  );
  const toFirstPage = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    wanted.current = null;
    setPages([0]);
  }, []);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  return {
    page0,
    loaded,
    entryAt,
    idAt,
    total: page0.data?.total ?? 0,
    facets: page0.data?.facets,
    busy: page0.isFetching || laterFetching,
    onPages,
    toFirstPage,
  };
}
