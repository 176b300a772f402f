// One open project document per view: it is read when the view opens it, kept whole while the
// user edits, and written about a second after the last change. Every read carries the
// generation of the document it was asked for, so an answer that arrives after another document
// was opened (or after the user has already edited this one) changes nothing.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import type { DocumentModule, MockupDocumentInput, ProjectDocument, ProjectDocumentInput, SocialDocument } from "../bridge/records.generated";
import { documentActions } from "./social";

export type DocumentDataOf<M extends DocumentModule> = M extends "social" ? SocialDocument : MockupDocumentInput;

export const DOCUMENT_SAVE_DELAY_MS = 1000;

export interface DocumentIo {
  read(projectId: string, relPath: string): Promise<ProjectDocument | null>;
  write(projectId: string, relPath: string, document: ProjectDocumentInput): Promise<unknown>;
}

export interface DocumentSessionState<D> {
  projectId: string;
  relPath: string;
  // Counts the documents opened; a read answers only the generation it was asked for.
  generation: number;
  status: "none" | "loading" | "ready";
  // The document as the view holds it: what was read, or the last edit. Null while nothing is
  // stored at the path and nothing was edited.
  data: D | null;
  // Counts the writes of the open document that succeeded.
  savedSerial: number;
}

export interface DocumentSession<D> {
  readonly store: StoreApi<DocumentSessionState<D>>;
  use<U>(selector: (state: DocumentSessionState<D>) => U): U;
  // Opening the document already open reads it again unless an edit waits to be written.
  open(projectId: string, relPath: string): void;
  edit(data: D): void;
  // Writes a waiting edit now (when the view is left, or before another document opens).
  flush(): Promise<void>;
}

const EMPTY = { projectId: "", relPath: "", generation: 0, status: "none", data: null, savedSerial: 0 } as const;

export function documentSession<M extends DocumentModule>(
  module: M,
  io: DocumentIo = documentActions,
  delayMs: number = DOCUMENT_SAVE_DELAY_MS,
): DocumentSession<DocumentDataOf<M>> {
  type D = DocumentDataOf<M>;
  const store = createStore<DocumentSessionState<D>>()(() => ({ ...EMPTY }));
  let pending: { projectId: string; relPath: string; generation: number; data: D } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const write = (): Promise<void> => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const job = pending;
    pending = null;
    if (!job) return Promise.resolve();
    const document = { schemaVersion: 1, module, data: job.data } as ProjectDocumentInput;
    return io.write(job.projectId, job.relPath, document).then(
      () => {
        if (store.getState().generation === job.generation) store.setState((s) => ({ savedSerial: s.savedSerial + 1 }));
      },
      // A failed write leaves the edit on screen; the next change writes it again.
      () => {},
    );
  };

  function edit(data: D): void {
    const s = store.getState();
    // An edit made before the read answers wins: the answer would put the older text back.
    const generation = s.status === "loading" ? s.generation + 1 : s.generation;
    store.setState({ data, generation, status: "ready" });
    if (!s.projectId || !s.relPath) return;
    pending = { projectId: s.projectId, relPath: s.relPath, generation, data };
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => void write(), delayMs);
  }

  const open = (projectId: string, relPath: string) => {
    const current = store.getState();
    const same = current.projectId === projectId && current.relPath === relPath;
    if (same && pending) return;
    void write();
    const generation = current.generation + 1;
    // Without a project the document lives on screen only.
    if (!projectId || !relPath) return store.setState({ projectId, relPath, generation, status: "ready", data: same ? current.data : null });
    store.setState({ projectId, relPath, generation, status: "loading", data: same ? current.data : null });
    // What was edited before there was a project goes into the project's document.
    if (!current.projectId && current.relPath === relPath && current.data !== null) return edit(current.data);
    io.read(projectId, relPath).then(
      (doc) => {
        if (store.getState().generation !== generation) return;
        const data = doc && doc.module === module ? (doc.data as D) : null;
        store.setState({ status: "ready", data });
      },
      () => {
        if (store.getState().generation === generation) store.setState({ status: "ready", data: null });
      },
    );
  };

  return {
    store,
    use: (selector) => useStore(store, selector),
    open,
    edit,
    flush: write,
  };
}

export const socialSession = documentSession("social");
export const mockupSession = documentSession("mockup");
