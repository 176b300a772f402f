// The main action of what is on screen, which Ctrl+Enter runs. A view, a tab or a bar inside a
// view holds it while it has one; the one that took it last runs, and when it lets go, the one
// it took it from runs again (a setup bar's launch over the bar's own action, say).
import { useEffect, useRef } from "react";
import { createStore } from "zustand/vanilla";

type Run = () => void;

interface MainActionState {
  run: Run | null;
  held: readonly Run[];
  hold(run: Run): () => void;
}

export const mainActionStore = createStore<MainActionState>()((set, get) => ({
  run: null,
  held: [],
  hold(run) {
    const own: Run = () => run();
    const held = [...get().held, own];
    set({ held, run: own });
    return () => {
      const rest = get().held.filter((r) => r !== own);
      set({ held: rest, run: rest.at(-1) ?? null });
    };
  },
}));

export function resetMainAction(): void {
  mainActionStore.setState({ run: null, held: [] });
}

// Holds the main action for as long as `run` is given; `run` may change on every render, and
// the latest one given runs.
export function useMainAction(run: Run | null | undefined): void {
  const latest = useRef(run);
  latest.current = run;
  const holds = !!run;
  useEffect(() => {
    if (!holds) return;
    return mainActionStore.getState().hold(() => latest.current?.());
  }, [holds]);
}
