export type ModuleId = "start" | "library" | "programs" | "print" | "mockup" | "social" | "cutout";
export type ModuleGroup = "material" | "output" | "extra" | null;

export interface ModuleInfo {
  id: ModuleId;
  path: string;
  digit: number;
  group: ModuleGroup;
}

export const MODULES: readonly ModuleInfo[] = [
  { id: "start", path: "/start", digit: 1, group: null },
  { id: "library", path: "/bibliothek", digit: 2, group: "material" },
  { id: "programs", path: "/programme", digit: 3, group: "material" },
  { id: "print", path: "/druck", digit: 4, group: "output" },
  { id: "mockup", path: "/mockups", digit: 5, group: "output" },
  { id: "social", path: "/social", digit: 6, group: "output" },
  { id: "cutout", path: "/freistellen", digit: 7, group: "extra" },
];

export const SETTINGS_PATH = "/einstellungen";
export const ONBOARDING_PATH = "/erststart";

export function isCurrentPath(pathname: string, modulePath: string): boolean {
  return pathname === modulePath || pathname.startsWith(`${modulePath}/`);
}
