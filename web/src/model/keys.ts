// Key combinations are written like "mod+shift+k"; "mod" is Ctrl, or Cmd on a Mac.

export function isMacPlatform(): boolean {
  if (typeof navigator === "undefined") return false;
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  const name = nav.userAgentData?.platform || nav.platform || "";
  return /mac|iphone|ipad/i.test(name);
}

const KEY_NAMES: Record<string, string> = {
  plus: "+",
  esc: "escape",
  space: " ",
  left: "arrowleft",
  right: "arrowright",
  up: "arrowup",
  down: "arrowdown",
};

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// A key handler for a form or dialog whose main action Ctrl+Enter (Cmd+Enter) runs from any field.
export function onModEnter(run: () => void): (event: Pick<KeyLike, "key" | "ctrlKey" | "metaKey"> & { preventDefault(): void }) => void {
  return (event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run();
    }
  };
}

export function matchesCombo(event: KeyLike, combo: string, mac: boolean): boolean {
  const parts = combo.toLowerCase().split("+");
  const last = parts[parts.length - 1] ?? "";
  const mods = new Set(parts.slice(0, -1));
  const wantMod = mods.has("mod");
  if (mac) {
    if (event.metaKey !== wantMod) return false;
  } else {
    if (event.metaKey) return false;
    if (event.ctrlKey !== wantMod) return false;
  }
  if (event.altKey !== mods.has("alt")) return false;
  const key = KEY_NAMES[last] ?? last;
  if (key.length > 1 && event.shiftKey !== mods.has("shift")) return false;
  return event.key.toLowerCase() === key;
}

const NON_TYPING_INPUTS = new Set(["checkbox", "radio", "button", "submit", "range"]);

export function isTypingTarget(element: EventTarget | null): boolean {
  if (!element || typeof (element as Element).tagName !== "string") return false;
  const el = element as HTMLElement;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea" || tag === "select") return true;
  if (tag === "input") return !NON_TYPING_INPUTS.has(((el as HTMLInputElement).type || "text").toLowerCase());
  return false;
}
