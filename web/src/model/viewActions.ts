// The keys of the views, one row each: the shortcut help shows them, the toolbar chips name them
// and the keyboard handler runs what the view on screen registered for the row.
import { texts } from "../texts/texts";
import type { Action, ActionScope } from "./actions";

const r = texts.shell.help.rows;

const view = (scope: Exclude<ActionScope, "everywhere">, id: string, keys: string[], text: string, literal = false): Action => ({
  id,
  keys,
  help: { scope, row: id, text, literal },
});

export const VIEW_ACTIONS: readonly Action[] = [
  view("preview", "fit", ["0"], r.fit),
  view("preview", "actualPercent", ["1"], r.actualPercent),
  view("preview", "realSize", ["e"], r.realSize),
  view("preview", "surround", ["u"], r.surround),
  view("preview", "grid", ["g"], r.grid),
  view("preview", "safeZones", ["s"], r.safeZones),
  view("preview", "marks", ["p"], r.marks),
  view("preview", "measureColor", ["m"], r.measureColor),
  view("preview", "pan", [r.panKeys], r.pan, true),
  view("library", "quickLook", ["space"], r.quickLook),
  view("library", "openInProgram", ["enter"], r.openInProgram),
  view("library", "editTags", ["t"], r.editTags),
  view("mockups", "contactSheet", ["k"], r.contactSheet),
  view("onboarding", "onboardingNext", ["enter"], r.onboardingNext),
];

export type ViewActionId = "fit" | "actualPercent" | "realSize" | "surround" | "grid" | "safeZones" | "marks" | "measureColor" | "quickLook" | "openInProgram" | "editTags" | "contactSheet";

// The key a toolbar chip shows for a row.
export function viewKeyOf(id: ViewActionId): string {
  return VIEW_ACTIONS.find((a) => a.id === id)?.keys[0] ?? "";
}
