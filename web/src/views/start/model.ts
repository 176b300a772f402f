// The start view's pure parts: the onboarding banner, the default file name of a template and
// the state of the projects panel.
import { slugify } from "../../model/slugify";

export const PROJECTS_SHOWN = 6;
export const NAME_MAX = 80;

export function bannerFigures(step: number): { percent: number; minutes: number } {
  const s = Math.min(6, Math.max(0, step));
  return { percent: Math.round((s / 6) * 100), minutes: Math.max(2, (6 - s) * 4) };
}

export function defaultFileName(projectName: string | null, templateTitle: string): string {
  return `${slugify(projectName ?? "projekt")}_${slugify(templateTitle)}`;
}

export function projectNameError(name: string): boolean {
  const n = name.trim().length;
  return n === 0 || n > NAME_MAX;
}

export type PanelState = "loading" | "noFolder" | "error" | "empty" | "list";

export interface PanelInput {
  statusPending: boolean;
  configured: boolean | undefined;
  projectsPending: boolean;
  projectsFailed: boolean;
  projectCount: number;
}

// The first state that applies, in this order. Projects made before a shared folder was chosen lie
// in the projects folder of the settings and are listed as well, so they do not vanish.
export function panelState(p: PanelInput): PanelState {
  if (p.statusPending || (p.projectsPending && p.configured !== false)) return "loading";
  if (p.configured === false) return p.projectsPending || p.projectsFailed || p.projectCount === 0 ? "noFolder" : "list";
  if (p.projectsFailed) return "error";
  if (p.projectCount === 0) return "empty";
  return "list";
}

export function lastSegment(relPath: string): string {
  const parts = relPath.split("/");
  return parts[parts.length - 1] ?? relPath;
}

// The view that edits a project document, opened on that document.
export function documentRoute(module: "mockup" | "social", projectId: string, relPath: string): string {
  const query = new URLSearchParams({ projekt: projectId, dokument: relPath });
  return `${module === "mockup" ? "/mockups" : "/social"}?${query.toString()}`;
}
