// Which install dialog is open and which wait behind it. Any view opens the dialog here; the frame
// renders it above every screen.
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";

export interface InstallRequest {
  programId: string;
  version?: string;
  modelId?: string;
}

interface InstallDialogState {
  request: InstallRequest | null;
  queue: InstallRequest[];
  open(request: InstallRequest): void;
  openQueue(list: readonly InstallRequest[]): void;
  // Closing a dialog opens the next queued one.
  close(): void;
}

export const installDialogStore = createStore<InstallDialogState>()((set, get) => ({
  request: null,
  queue: [],
  open(request) {
    set({ request, queue: [] });
  },
  openQueue(list) {
    set({ request: list[0] ?? null, queue: list.slice(1) });
  },
  close() {
    const [next, ...rest] = get().queue;
    set({ request: next ?? null, queue: rest });
  },
}));

export function useInstallDialog<U>(selector: (state: InstallDialogState) => U): U {
  return useStore(installDialogStore, selector);
}

// The dialog starts from scratch whenever one of these changes.
export function requestKey(request: InstallRequest): string {
  return JSON.stringify([request.programId, request.version ?? null, request.modelId ?? null]);
}

declare global {
  interface Window {
    __PLOVAN_FAKE__?: unknown;
    __PLOVAN_INSTALL_DIALOG__?: typeof installDialogStore;
  }
}

// Page tests queue installs the way the settings view does; only the test bridge opens this door.
if (typeof window !== "undefined" && window.__PLOVAN_FAKE__ !== undefined) window.__PLOVAN_INSTALL_DIALOG__ = installDialogStore;
