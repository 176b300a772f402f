// What the view on screen does for its own keys. The keys and their texts stand in the one action
// table; the view registers only what each of its rows runs and the surface where its keys act.
import { useEffect, useRef } from "react";
import { createStore } from "zustand/vanilla";

export type ViewRuns = Readonly<Record<string, () => void>>;

interface ViewActionsState {
  surface: HTMLElement | null;
  runs: () => ViewRuns;
}

export const viewActionsStore = createStore<ViewActionsState>()(() => ({ surface: null, runs: () => ({}) }));

// The registered run of a table row, when the key was pressed inside the surface.
export function viewRunFor(id: string, target: EventTarget | null): (() => void) | null {
  const { surface, runs } = viewActionsStore.getState();
  if (!surface || !(target instanceof Node) || !surface.contains(target)) return null;
  return runs()[id] ?? null;
}

export function isViewActionRegistered(id: string, target: EventTarget | null): boolean {
  return viewRunFor(id, target) !== null;
}

// Registers the view's runs for as long as it is on screen; `runs` may change on every render.
export function useViewActions(surface: HTMLElement | null, runs: ViewRuns): void {
  const latest = useRef(runs);
  latest.current = runs;
  useEffect(() => {
    if (!surface) return;
    viewActionsStore.setState({ surface, runs: () => latest.current });
    return () => {
      if (viewActionsStore.getState().surface === surface) viewActionsStore.setState({ surface: null, runs: () => ({}) });
    };
  }, [surface]);
}
