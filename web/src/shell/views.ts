// The views the page carries. A view is listed here once it exists; the rail, the palette and
// the shortcuts offer only listed ones, so the page never leads to an empty module.
import { type ComponentType, createElement, useEffect, useState } from "react";
import { isCurrentPath, MODULES, ONBOARDING_PATH, SETTINGS_PATH, type ModuleId } from "../model/modules";
import { ViewLoading } from "./NotFound";

// A view's files load when it is first shown, or sooner when the start asks for the view of the
// route it opens on. Until they are there the view shows its empty frame and then itself as an
// update of its own: behind a suspending lazy component, the boundary that has shown its
// placeholder would hold the view back for a while longer after its files have come.
export type ViewComponent = ComponentType & { preload: () => Promise<ComponentType> };

export function lazyView(load: () => Promise<{ default: ComponentType }>): ViewComponent {
  let loaded: ComponentType | null = null;
  let loading: Promise<ComponentType> | null = null;
  const preload = () => (loading ??= load().then((module) => (loaded = module.default)));
  function View() {
    const [Shown, setShown] = useState<ComponentType | null>(() => loaded);
    useEffect(() => {
      if (Shown) return;
      let live = true;
      preload().then(
        (component) => live && setShown(() => component),
        // Thrown while rendering, so that the view's error boundary shows the failure.
        (error: unknown) =>
          live &&
          setShown(() => {
            throw error;
          }),
      );
      return () => {
        live = false;
      };
    }, [Shown]);
    return createElement(Shown ?? ViewLoading);
  }
  return Object.assign(View, { preload });
}

// Each view adds itself: `library: lazyView(() => import("../views/library/Library"))`.
export const MODULE_VIEWS: Partial<Record<ModuleId, ViewComponent>> = {
  cutout: lazyView(() => import("../views/cutout/Cutout")),
  library: lazyView(() => import("../views/library/Library")),
  mockup: lazyView(() => import("../views/mockup/Mockup")),
  print: lazyView(() => import("../views/print/PrintCheck")),
  programs: lazyView(() => import("../views/programs/Programs")),
  social: lazyView(() => import("../views/social/Social")),
  start: lazyView(() => import("../views/start/Start")),
};

export const SETTINGS_VIEW: ViewComponent | null = lazyView(() => import("../views/settings/Settings"));
export const ONBOARDING_VIEW: ViewComponent | null = lazyView(() => import("../views/onboarding/Onboarding"));

export function hasModuleView(id: ModuleId): boolean {
  return MODULE_VIEWS[id] !== undefined;
}

// The view a route shows ("/" leads to the start), or null for one that has none.
export function viewForPath(pathname: string): ViewComponent | null {
  if (isCurrentPath(pathname, SETTINGS_PATH)) return SETTINGS_VIEW;
  if (isCurrentPath(pathname, ONBOARDING_PATH)) return ONBOARDING_VIEW;
  const path = pathname === "/" || pathname === "" ? "/start" : pathname;
  const module = MODULES.find((m) => isCurrentPath(path, m.path));
  return (module && MODULE_VIEWS[module.id]) ?? null;
}
