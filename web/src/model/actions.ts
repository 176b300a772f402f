// The page's actions, declared once: the keyboard handler, the shortcut help and the palette are
// read from one table, so a key is written in one place only.
import { isTypingTarget, type KeyLike, matchesCombo } from "./keys";

// Where a key acts; the shell handles "everywhere", the views named by the others handle theirs.
export type ActionScope = "everywhere" | "preview" | "library" | "mockups" | "onboarding";
export type PaletteGroup = "modules" | "actions" | "recent";

export interface Action {
  id: string;
  // Combinations as "mod+k"; the first is the one a chip shows.
  keys: readonly string[];
  // The palette's text; an action without one stays out of the palette.
  label?: string;
  // A second, quieter text beside the label (the project of a recent file).
  detail?: string;
  palette?: { group: PaletteGroup; order: number };
  // The shortcut help's row. Actions that name the same row share it; a range row shows its first
  // and last key ("mod+1 … mod+7"), a literal row shows its keys as written. `keys` shows other
  // keys than the ones that act (one of two spellings of the same key).
  help?: { scope: ActionScope; row: string; text: string; range?: boolean; literal?: boolean; keys?: readonly string[] };
  // Still active on the onboarding route, which has no navigation.
  onOnboarding?: boolean;
  // Offered and matched only while this holds.
  available?: () => boolean;
  // False when the key found nothing to do and stays with the page. Absent for keys the views handle.
  run?: () => boolean | void | Promise<unknown>;
}

export interface KeyEventLike extends KeyLike {
  target: EventTarget | null;
}

// A key without modifiers types a character in a text field; it never acts there.
function typesText(combo: string): boolean {
  return !combo.includes("+") && combo.length === 1;
}

export function actionForKey(
  actions: readonly Action[],
  event: KeyEventLike,
  { mac, onOnboarding }: { mac: boolean; onOnboarding: boolean },
): Action | null {
  for (const action of actions) {
    if (!action.run || (action.help !== undefined && action.help.scope !== "everywhere")) continue;
    if (onOnboarding && !action.onOnboarding) continue;
    if (action.available && !action.available()) continue;
    const hit = action.keys.some((combo) =>
      typesText(combo)
        ? event.key === combo && !event.ctrlKey && !event.metaKey && !isTypingTarget(event.target)
        : matchesCombo(event, combo, mac),
    );
    if (hit) return action;
  }
  return null;
}

// A view's own key, written once in the table: it acts while the focus is anywhere inside the
// view's surface (its stage and the stage's toolbar) and the view has registered what it does.
// Single keys never act in a text field, with Ctrl, Meta or Alt, or while they are switched off.
export function viewActionForKey(
  actions: readonly Action[],
  event: KeyEventLike,
  registered: (id: string) => boolean,
  { mac, singleKeys }: { mac: boolean; singleKeys: boolean },
): Action | null {
  for (const action of actions) {
    if (!action.help || action.help.scope === "everywhere" || action.help.literal || !registered(action.id)) continue;
    const hit = action.keys.some((combo) =>
      typesText(combo)
        ? singleKeys && !event.ctrlKey && !event.metaKey && !event.altKey && !isTypingTarget(event.target) && event.key.toLowerCase() === combo
        : matchesCombo(event, combo, mac) && !isTypingTarget(event.target),
    );
    if (hit) return action;
  }
  return null;
}

export interface HelpRow {
  row: string;
  text: string;
  keys: string[];
  range: boolean;
  literal: boolean;
}

export interface HelpGroup {
  scope: ActionScope;
  rows: HelpRow[];
}

// Groups in the order their first row appears, rows in table order.
export function helpGroups(actions: readonly Action[]): HelpGroup[] {
  const groups: HelpGroup[] = [];
  for (const action of actions) {
    const help = action.help;
    if (!help) continue;
    let group = groups.find((g) => g.scope === help.scope);
    if (!group) groups.push((group = { scope: help.scope, rows: [] }));
    const row = group.rows.find((r) => r.row === help.row);
    const keys = help.keys ?? action.keys;
    if (row) row.keys.push(...keys);
    else group.rows.push({ row: help.row, text: help.text, keys: [...keys], range: !!help.range, literal: !!help.literal });
  }
  for (const group of groups)
    for (const row of group.rows)
      if (row.range && row.keys.length > 2) row.keys = [row.keys[0] ?? "", row.keys[row.keys.length - 1] ?? ""];
  return groups;
}

export function paletteActions(actions: readonly Action[], group: PaletteGroup): Action[] {
  return actions
    .filter((a) => a.label !== undefined && a.palette?.group === group && a.run && (!a.available || a.available()))
    .sort((a, b) => (a.palette?.order ?? 0) - (b.palette?.order ?? 0));
}
