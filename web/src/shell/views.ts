// The views the page carries. A view is listed here once it exists; the rail, the palette and
// the shortcuts offer only listed ones, so the page never leads to an empty module.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import type { ModuleId } from "./modules";

export type ViewComponent = LazyExoticComponent<ComponentType>;

// Each view adds itself: `library: lazy(() => import("../library/LibraryView"))`.
export const MODULE_VIEWS: Partial<Record<ModuleId, ViewComponent>> = {
  cutout: lazy(() => import("../views/cutout/Cutout")),
  library: lazy(() => import("../views/library/Library")),
  mockup: lazy(() => import("../views/mockup/Mockup")),
  print: lazy(() => import("../views/print/PrintCheck")),
  programs: lazy(() => import("../views/programs/Programs")),
  social: lazy(() => import("../views/social/Social")),
  start: lazy(() => import("../views/start/Start")),
};

export const SETTINGS_VIEW: ViewComponent | null = lazy(() => import("../views/settings/Settings"));
export const ONBOARDING_VIEW: ViewComponent | null = lazy(() => import("../views/onboarding/Onboarding"));

export function hasModuleView(id: ModuleId): boolean {
  return MODULE_VIEWS[id] !== undefined;
}
