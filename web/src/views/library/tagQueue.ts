// Tag changes of one entry go out one after another. Each list sent is built from the answer to
// the previous change, or from the entry as shown for the first, so two quick changes never send
// a list that lacks the tag of the first one.
import { applyTagChange, type TagChange } from "./model";

interface EntryState {
  shown: string[];
  stored: readonly string[];
  confirmed: string[] | null;
  chain: Promise<void>;
  queued: number;
}

export type SendTags = (entryId: string, tags: string[]) => Promise<{ meta: { tags: string[] } }>;

export class TagQueue {
  #entries = new Map<string, EntryState>();
  #listeners = new Set<() => void>();
  #version = 0;

  constructor(
    private readonly send: SendTags,
    private readonly onError: (error: unknown) => void,
  ) {}

  // The tags to show: the list with every queued change applied, else the entry's own. After the
  // last answer the answered list stays until the shown entry itself changes (the refetch of the
  // page has arrived), so the tags never flicker back.
  tagsOf(entryId: string, stored: readonly string[]): readonly string[] {
    const state = this.#entries.get(entryId);
    if (!state) return stored;
    if (state.queued > 0) return state.shown;
    if (state.confirmed !== null && sameList(stored, state.stored)) return state.confirmed;
    this.#entries.delete(entryId);
    return stored;
  }

  // Queues a change; false when it would change nothing, so nothing is sent.
  change(entryId: string, stored: readonly string[], change: TagChange): boolean {
    let state = this.#entries.get(entryId);
    if (state && state.queued === 0 && !sameList(stored, state.stored)) state = undefined;
    state ??= { shown: [...stored], stored, confirmed: null, chain: Promise.resolve(), queued: 0 };
    const next = applyTagChange(state.shown, change);
    if (sameList(next, state.shown)) return false;
    state.shown = next;
    state.stored = stored;
    state.queued += 1;
    const base = [...stored];
    state.chain = state.chain
      .then(async () => {
        const list = applyTagChange(state.confirmed ?? base, change);
        const answer = await this.send(entryId, list);
        state.confirmed = answer.meta.tags;
      })
      .catch((error: unknown) => this.onError(error))
      .finally(() => {
        state.queued -= 1;
        if (state.queued > 0) return;
        if (state.confirmed !== null) state.shown = state.confirmed;
        this.#notify();
      });
    this.#entries.set(entryId, state);
    this.#notify();
    return true;
  }

  // Resolves once every queued change has been answered.
  settled(entryId: string): Promise<void> {
    return this.#entries.get(entryId)?.chain ?? Promise.resolve();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  version = (): number => this.#version;

  #notify(): void {
    this.#version += 1;
    for (const l of this.#listeners) l();
  }
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((t, i) => t === b[i]);
}
