// Thin wrappers over the popover, menu and tab building blocks, shared by several views.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import * as RadixPopover from "@radix-ui/react-popover";
import * as RadixTabs from "@radix-ui/react-tabs";
import { MoreHorizontal } from "lucide-react";
import type { ReactNode } from "react";
import { IconButton } from "./Button";
import { texts } from "../texts";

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
