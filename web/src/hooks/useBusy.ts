// A piece of work that a button starts and that must not start twice: busy until it settles.
// The work handles its own failure; what it lets through only ends the busy state.
import { useCallback, useState } from "react";

export function useBusy(): [busy: boolean, run: (work: () => Promise<unknown>) => void] {
  const [busy, setBusy] = useState(false);
  const run = useCallback((work: () => Promise<unknown>) => {
    setBusy(true);
    work()
      .catch(() => {})
      .finally(() => setBusy(false));
  }, []);
  return [busy, run];
}
