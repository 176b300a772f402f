// Small pieces shared by several views: roving focus for lists and grids, and thin wrappers over
// the popover, menu and tab building blocks.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import * as RadixPopover from "@radix-ui/react-popover";
import * as RadixTabs from "@radix-ui/react-tabs";
import { MoreHorizontal } from "lucide-react";
import { type KeyboardEvent, type ReactNode, useCallback, useRef, useState } from "react";
import { IconButton } from "../../components";
import { texts } from "../../texts";

export { slugify } from "../../model/slugify";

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

  const focusItem = useCallback((index: number) => {
    requestAnimationFrame(() => {
      const el = container.current?.querySelector<HTMLElement>(`[data-roving-index="${index}"]`);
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
    focusItem(next);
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

export interface PopoverProps {
  trigger: ReactNode;
  children: ReactNode;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  align?: "start" | "center" | "end";
  side?: "top" | "right" | "bottom" | "left";
  label: string;
  padded?: boolean;
}

export function Popover({ trigger, children, open, onOpenChange, align = "start", side = "bottom", label, padded = true }: PopoverProps) {
  return (
    <RadixPopover.Root open={open} onOpenChange={onOpenChange}>
      <RadixPopover.Trigger asChild>{trigger}</RadixPopover.Trigger>
      <RadixPopover.Portal>
        <RadixPopover.Content
          className={`popover${padded ? " popover-padded" : ""}`}
          side={side}
          align={align}
          sideOffset={4}
          collisionPadding={8}
          aria-label={label}
        >
          {children}
        </RadixPopover.Content>
      </RadixPopover.Portal>
    </RadixPopover.Root>
  );
}

export interface MoreMenuEntry {
  id: string;
  label: string;
  disabled?: boolean;
  onSelect: () => void;
  separatorBefore?: boolean;
}

export function MoreMenu({ entries, label = texts.common.more }: { entries: MoreMenuEntry[]; label?: string }) {
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger asChild>
        <IconButton icon={MoreHorizontal} label={label} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={4} collisionPadding={8}>
          {entries.flatMap((e) => [
            e.separatorBefore ? <DropdownMenu.Separator key={`${e.id}-sep`} className="menu-separator" /> : null,
            <DropdownMenu.Item key={e.id} className="menu-item" disabled={e.disabled} onSelect={e.onSelect}>
              {e.label}
            </DropdownMenu.Item>,
          ])}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export interface TabEntry {
  id: string;
  label: string;
  content: ReactNode;
}

export function Tabs({ tabs, value, onChange, label }: { tabs: TabEntry[]; value: string; onChange: (id: string) => void; label: string }) {
  return (
    <RadixTabs.Root value={value} onValueChange={onChange} activationMode="automatic" className="tabs">
      <RadixTabs.List aria-label={label} className="tab-list">
        {tabs.map((t) => (
          <RadixTabs.Trigger key={t.id} value={t.id} className="tab">
            {t.label}
          </RadixTabs.Trigger>
        ))}
      </RadixTabs.List>
      {tabs.map((t) => (
        <RadixTabs.Content key={t.id} value={t.id} tabIndex={-1} className="tab-panel">
          {t.content}
        </RadixTabs.Content>
      ))}
    </RadixTabs.Root>
  );
}
