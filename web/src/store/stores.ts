// The page's small shared stores. Each is a plain observable store; components read slices
// through the matching hook with a selector, everything else calls getState().
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { resetMainAction } from "../hooks/useMainAction";
import type { FileHandleInfo, JobInfo, JobRecord, UpdateInfo } from "../bridge";

function hookFor<S>(store: StoreApi<S>) {
  function useSlice(): S;
  function useSlice<U>(selector: (state: S) => U): U;
  function useSlice<U>(selector?: (state: S) => U) {
    return useStore(store, selector ?? ((s: S) => s as unknown as U));
  }
  return useSlice;
}

// ---- toasts ----

export type ToastKind = "info" | "error";

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  actionLabel?: string;
  onAction?: () => void;
}

export const TOAST_INFO_MS = 6000;

interface ToastState {
  toasts: Toast[];
  push(toast: Omit<Toast, "id">): number;
  dismiss(id: number): void;
}

const toastTimers = new Map<number, ReturnType<typeof setTimeout>>();
let lastToastId = 0;

export const toastStore = createStore<ToastState>()((set, get) => ({
  toasts: [],
  push(toast) {
    const id = ++lastToastId;
    const kept = get().toasts.slice(-2);
    for (const dropped of get().toasts.slice(0, -2)) clearToastTimer(dropped.id);
    set({ toasts: [...kept, { ...toast, id }] });
    if (toast.kind === "info") {
      toastTimers.set(
        id,
        setTimeout(() => get().dismiss(id), TOAST_INFO_MS),
      );
    }
    return id;
  },
  dismiss(id) {
    clearToastTimer(id);
    set({ toasts: get().toasts.filter((t) => t.id !== id) });
  },
}));

function clearToastTimer(id: number): void {
  const timer = toastTimers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  toastTimers.delete(id);
}

export const useToasts = hookFor(toastStore);

// ---- open panels ----

interface UiState {
  paletteOpen: boolean;
  helpOpen: boolean;
  jobsOpen: boolean;
  setPaletteOpen(open: boolean): void;
  setHelpOpen(open: boolean): void;
  setJobsOpen(open: boolean): void;
}

export const uiStore = createStore<UiState>()((set) => ({
  paletteOpen: false,
  helpOpen: false,
  jobsOpen: false,
  setPaletteOpen(paletteOpen) {
    set({ paletteOpen });
  },
  setHelpOpen(helpOpen) {
    set({ helpOpen });
  },
  setJobsOpen(jobsOpen) {
    set({ jobsOpen });
  },
}));

export const useUi = hookFor(uiStore);

// ---- jobs ----

export const FINISHED_KEEP = 50;

interface JobsState {
  active: JobInfo[];
  finished: JobRecord[];
  watched: ReadonlySet<string>;
  unseenFailures: number;
  setActive(list: JobInfo[]): void;
  addFinished(record: JobRecord): void;
  watch(id: string): void;
  unwatch(id: string): void;
  markSeen(): void;
}

export const jobsStore = createStore<JobsState>()((set, get) => ({
  active: [],
  finished: [],
  watched: new Set<string>(),
  unseenFailures: 0,
  setActive(active) {
    set({ active });
  },
  addFinished(record) {
    const rest = get().finished.filter((r) => r.info.id !== record.info.id);
    set({
      finished: [record, ...rest].slice(0, FINISHED_KEEP),
      unseenFailures: get().unseenFailures + (record.outcome === "failed" ? 1 : 0),
    });
  },
  watch(id) {
    const watched = new Set(get().watched);
    watched.add(id);
    set({ watched });
  },
  unwatch(id) {
    if (!get().watched.has(id)) return;
    const watched = new Set(get().watched);
    watched.delete(id);
    set({ watched });
  },
  markSeen() {
    set({ unseenFailures: 0 });
  },
}));

export const useJobs = hookFor(jobsStore);

// ---- dropped files ----

interface DroppedFilesState {
  serial: number;
  handles: FileHandleInfo[];
  push(handles: FileHandleInfo[]): void;
}

export const droppedFilesStore = createStore<DroppedFilesState>()((set, get) => ({
  serial: 0,
  handles: [],
  push(handles) {
    set({ serial: get().serial + 1, handles });
  },
}));

export const useDroppedFiles = hookFor(droppedFilesStore);

// ---- update ----

interface UpdateState {
  available: UpdateInfo | null;
  set(info: UpdateInfo | null): void;
}

export const updateStore = createStore<UpdateState>()((set) => ({
  available: null,
  set(available) {
    set({ available });
  },
}));

export const useUpdate = hookFor(updateStore);

// ---- held-back close request ----

interface CloseRequestState {
  pending: JobInfo[] | null;
  set(list: JobInfo[] | null): void;
}

export const closeRequestStore = createStore<CloseRequestState>()((set) => ({
  pending: null,
  set(pending) {
    set({ pending });
  },
}));

export const useCloseRequest = hookFor(closeRequestStore);

// For tests: every store back to its start state, pending toast timers cancelled.
export function resetStores(): void {
  for (const id of [...toastTimers.keys()]) clearToastTimer(id);
  lastToastId = 0;
  toastStore.setState({ toasts: [] });
  resetMainAction();
  uiStore.setState({ paletteOpen: false, helpOpen: false, jobsOpen: false });
  jobsStore.setState({ active: [], finished: [], watched: new Set(), unseenFailures: 0 });
  droppedFilesStore.setState({ serial: 0, handles: [] });
  updateStore.setState({ available: null });
  closeRequestStore.setState({ pending: null });
}
