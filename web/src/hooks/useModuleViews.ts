// Which modules have a view is known to the shell, which holds the views; it hands the answer down
// to them. A view rendered outside the shell finds every module there.
import { createContext, useContext } from "react";
import type { ModuleId } from "../model/modules";

export type HasModuleView = (id: ModuleId) => boolean;

export const ModuleViewsContext = createContext<HasModuleView>(() => true);

export function useHasModuleView(): HasModuleView {
  return useContext(ModuleViewsContext);
}
