// A button whose meaning changes under the pointer (its first click starts something and the
// same button then offers the next thing) must not take the second click of a double click as
// a choice of that next thing. The meaning at the first click of a click sequence is kept; a
// later click of the same sequence (the event's `detail` above 1) runs only while the meaning is
// still that one. Keyboard activation has no sequence and always runs.
import { useCallback, useRef, type MouseEvent } from "react";

export function useSteadyClick<E extends Element>(
  meaning: string | undefined,
  onClick: ((event: MouseEvent<E>) => void) | undefined,
): ((event: MouseEvent<E>) => void) | undefined {
  const atFirst = useRef<string | undefined>(meaning);
  const current = useRef(meaning);
  current.current = meaning;
  const guarded = useCallback(
    (event: MouseEvent<E>) => {
      if (event.detail <= 1) atFirst.current = current.current;
      else if (atFirst.current !== current.current) return;
      onClick?.(event);
    },
    [onClick],
  );
  return meaning === undefined ? onClick : guarded;
}
