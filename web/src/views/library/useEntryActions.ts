// What the library does with its entries: open one in its program (or offer the install), hand it
// to a view, show it in the file manager and change its metadata, one entry or several.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useNavigateFromHere } from "../../hooks/useNavigateFromHere";
import { describeError, normalizeError } from "../../model/errors";
import { droppedFilesStore, libraryActions, toastStore, useCommand, watchJob, type EntryStatus, type LibraryEntry } from "../../store";
import { installDialogStore } from "../../store/installDialog";
import { texts } from "../../texts";
import type { HandOff } from "./Inspector";
import { TagQueue } from "./tagQueue";

const t = texts.library;
const SAVED_SHOWN_MS = 2000;
const PROGRAMS_STALE_MS = 30_000;

export const HANDOFF_ROUTES: Record<HandOff, { module: "print" | "mockup" | "cutout"; path: string }> = {
  print: { module: "print", path: "/druck" },
  mockup: { module: "mockup", path: "/mockups" },
  cutout: { module: "cutout", path: "/freistellen" },
};

function errorToast(e: unknown, part: "title" | "text"): void {
  toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e))[part] });
}

export function useEntryActions(selectedEntries: readonly LibraryEntry[]) {
  const fromHere = useNavigateFromHere();
  const programs = useCommand("programs_list", { staleTime: PROGRAMS_STALE_MS });
  const [savedAt, setSavedAt] = useState<number | null>(null);
  // The pack being written: files packed so far of all, or null when none runs.
  const [packing, setPacking] = useState<{ done: number; total: number } | null>(null);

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
    const navigate = fromHere();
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

  const packExport = () => {
    if (packing) return;
    const entryIds = selectedEntries.map((e) => e.id);
    setPacking({ done: 0, total: entryIds.length });
    libraryActions
      .packExport(entryIds, t.packTitle(entryIds.length), (event) => {
        if (event.type === "started") {
          watchJob(event.jobId);
          setPacking({ done: 0, total: event.total });
        } else if (event.type === "progress") setPacking({ done: event.done, total: event.total });
      })
      .then((written) => {
        if (written) toastStore.getState().push({ kind: "info", text: t.packSaved(written.displayPath) });
      })
      .catch((e: unknown) => {
        if (normalizeError(e).kind !== "cancelled") errorToast(e, "text");
      })
      .finally(() => setPacking(null));
  };

  return {
    programName,
    packExport,
    packing,
    openEntry,
    handOff,
    reveal,
    patch,
    changeTag,
    bulk,
    tagsOf: (entry: LibraryEntry) => tagQueue.tagsOf(entry.id, entry.meta.tags),
    savedVisible: savedAt !== null,
  };
}

export type EntryActions = ReturnType<typeof useEntryActions>;
