// Small rules of the detail page.
import type { ProgramView } from "../../bridge/records.generated";
import type { RowState } from "../../model/programRows";

// The folder an installation lies in: its location without the last component, split at "/" or
// "\"; a location without a separator (a flatpak id) stays whole.
export function targetFolder(location: string): string {
  const cut = Math.max(location.lastIndexOf("/"), location.lastIndexOf("\\"));
  if (cut < 0) return location;
  if (cut === 0) return location.slice(0, 1);
  return location.slice(0, cut);
}

export function factVersion(program: ProgramView, state: RowState): string {
  if (state.versionLabel !== "—") return state.versionLabel;
  return program.latest?.version ?? "—";
}

export type DetailTab = "overview" | "setup" | "history";

export function tabOf(param: string | null): DetailTab {
  return param === "einrichtung" ? "setup" : param === "verlauf" ? "history" : "overview";
}

export function tabParam(tab: DetailTab): Record<string, string> {
  return tab === "setup" ? { tab: "einrichtung" } : tab === "history" ? { tab: "verlauf" } : {};
}
