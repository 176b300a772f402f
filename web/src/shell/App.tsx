import { QueryClientProvider } from "@tanstack/react-query";
import { Suspense, useState } from "react";
import { HashRouter, Route, Routes, useNavigate } from "react-router";
import { TooltipProvider } from "../components";
import { ModuleViewsContext } from "../hooks/useModuleViews";
import { createQueryClient } from "../store";
import { ONBOARDING_PATH } from "../model/modules";
import { AppFrame } from "./AppFrame";
import { CloseRequestDialog } from "./CloseRequestDialog";
import { GlobalEffects } from "./GlobalEffects";
import { ViewLoading } from "./NotFound";
import { ShortcutHelp } from "./ShortcutHelp";
import { ToastList } from "./ToastList";
import { ViewErrorBoundary } from "./ViewErrorBoundary";
import { hasModuleView, ONBOARDING_VIEW } from "./views";

function Shell() {
  const navigate = useNavigate();
  const Onboarding = ONBOARDING_VIEW;
  return (
    <>
      <GlobalEffects />
      <ViewErrorBoundary onHome={() => navigate("/start")}>
        <Routes>
          {Onboarding && (
            <Route
              path={`${ONBOARDING_PATH}/*`}
              element={
                <Suspense fallback={<ViewLoading />}>
                  <Onboarding />
                </Suspense>
              }
            />
          )}
          <Route path="*" element={<AppFrame />} />
        </Routes>
      </ViewErrorBoundary>
      <ToastList />
      <ShortcutHelp />
      <CloseRequestDialog />
    </>
  );
}

export function App() {
  const [queryClient] = useState(createQueryClient);
  return (
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>
        <ModuleViewsContext.Provider value={hasModuleView}>
          <HashRouter>
            <Shell />
          </HashRouter>
        </ModuleViewsContext.Provider>
      </TooltipProvider>
    </QueryClientProvider>
  );
}
