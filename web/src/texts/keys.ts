// Key combinations are written like "mod+shift+k"; "mod" is Ctrl, or Cmd on a Mac.

const LABELS: Record<string, [mac: string, other: string]> = {
  mod: ["⌘", "Strg"],
  shift: ["⇧", "Umschalt"],
  alt: ["⌥", "Alt"],
  enter: ["↵", "↵"],
  escape: ["Esc", "Esc"],
  esc: ["Esc", "Esc"],
  space: ["Leertaste", "Leertaste"],
  left: ["←", "←"],
  right: ["→", "→"],
  up: ["↑", "↑"],
  down: ["↓", "↓"],
  ",": [",", ","],
};

export function comboLabel(combo: string, mac: boolean): string {
  const parts = combo.split("+").map((raw) => {
    const part = raw.trim().toLowerCase();
    const label = LABELS[part];
    if (label) return mac ? label[0] : label[1];
    return raw.trim().toUpperCase();
  });
  return parts.join(mac ? "" : "+");
}
