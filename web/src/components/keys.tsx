import { isMacPlatform } from "../model/keys";
import { comboLabel } from "../texts";

const MAC = isMacPlatform();

export function KeyChip({ combo }: { combo: string }) {
  return <kbd className="key-chip">{comboLabel(combo, MAC)}</kbd>;
}

// The form assistive technology expects in aria-keyshortcuts: "Control+K", "Control+Shift+K".
export function ariaShortcut(combo: string): string {
  return combo
    .split("+")
    .map((part) => {
      const p = part.trim().toLowerCase();
      if (p === "mod") return MAC ? "Meta" : "Control";
      if (p === "shift") return "Shift";
      if (p === "alt") return "Alt";
      if (p === "enter") return "Enter";
      if (p === "esc" || p === "escape") return "Escape";
      return p.length === 1 ? p.toUpperCase() : p.charAt(0).toUpperCase() + p.slice(1);
    })
    .join("+");
}
