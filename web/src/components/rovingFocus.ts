// Roving focus for lists and grids: one item of the group is in the tab order, the arrow keys move
// it, Enter and Ctrl+Enter act on it.
import { type KeyboardEvent, useCallback, useRef, useState } from "react";

export interface RovingFocusOptions {
  count: number;
  columns?: number;
  horizontal?: boolean;
  onEnter?: (index: number) => void;
  onModEnter?: (index: number) => void;
  onMove?: (index: number) => void;
  onKey?: (event: KeyboardEvent, index: number) => void;
}

// Where a key moves the active item of a list or grid; null when the key does not move.
export function rovingTarget(
  key: string,
  index: number,
  { count, columns = 1, horizontal = false }: Pick<RovingFocusOptions, "count" | "columns" | "horizontal">,
): number | null {
  const single = columns <= 1;
  let next: number;
  switch (key) {
    case "ArrowDown":
      if (single && horizontal) return null;
      next = index + Math.max(1, columns);
      break;
    case "ArrowUp":
      if (single && horizontal) return null;
      next = index - Math.max(1, columns);
      break;
    case "ArrowRight":
      if (single && !horizontal) return null;
      next = index + 1;
      break;
    case "ArrowLeft":
      if (single && !horizontal) return null;
      next = index - 1;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = count - 1;
      break;
    default:
      return null;
  }
  return Math.min(count - 1, Math.max(0, next));
}

export function useRovingFocus(options: RovingFocusOptions) {
  const [remembered, setActive] = useState(0);
  const latest = useRef(options);
  latest.current = options;
  const container = useRef<HTMLElement | null>(null);
  const active = Math.min(Math.max(0, options.count - 1), Math.max(0, remembered));

  const focusItem = useCallback((index: number, how: { byKey?: boolean } = {}) => {
    requestAnimationFrame(() => {
      const el = container.current?.querySelector<HTMLElement>(`[data-roving-index="${index}"]`);
      // An engine may not count a focus moved by script as visible when the list was entered by a
      // click; one moved by the arrow keys shows its ring all the same, until it leaves the item.
      if (el && how.byKey) {
        el.setAttribute("data-key-focus", "");
        el.addEventListener("blur", () => el.removeAttribute("data-key-focus"), { once: true });
      }
      el?.focus();
      el?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    });
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const item = (event.target as HTMLElement).closest?.("[data-roving-index]");
    if (!item || !container.current?.contains(item)) return;
    const index = Number(item.getAttribute("data-roving-index"));
    const o = latest.current;
    o.onKey?.(event, index);
    if (event.defaultPrevented) return;
    if (event.key === "Enter") {
      if ((event.ctrlKey || event.metaKey) && o.onModEnter) {
        event.preventDefault();
        o.onModEnter(index);
      } else if (!event.ctrlKey && !event.metaKey && o.onEnter) {
        event.preventDefault();
        o.onEnter(index);
      }
      return;
    }
    const next = rovingTarget(event.key, index, o);
    if (next === null || o.count === 0) return;
    event.preventDefault();
    setActive(next);
    o.onMove?.(next);
    focusItem(next, { byKey: true });
  };

  return {
    active,
    setActive,
    focusItem,
    containerProps: {
      ref: (el: HTMLElement | null) => {
        container.current = el;
      },
      onKeyDown,
    },
    itemProps: (index: number) => ({
      "data-roving-index": index,
      tabIndex: index === active ? 0 : -1,
      "aria-selected": index === active,
      onFocus: () => setActive(index),
    }),
  };
}
