import { type ComponentType, Suspense, useEffect } from "react";
import { Navigate, Route, Routes, useLocation, useNavigate } from "react-router";
import { InstallDialogHost } from "../views/install/InstallDialog";
import { MODULES, ONBOARDING_PATH, SETTINGS_PATH } from "../model/modules";
import { CommandPalette } from "./CommandPalette";
import { NavRail } from "./NavRail";
import { NotFound, ViewLoading } from "./NotFound";
import { useSettings } from "../store";
import { ViewErrorBoundary } from "./ViewErrorBoundary";
import { MODULE_VIEWS, ONBOARDING_VIEW, SETTINGS_VIEW } from "./views";

function Routed({ View }: { View: ComponentType }) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  return (
    <ViewErrorBoundary key={pathname} onHome={() => navigate("/start")}>
      <Suspense fallback={<ViewLoading />}>
        <View />
      </Suspense>
    </ViewErrorBoundary>
  );
}

export function AppFrame() {
  const settings = useSettings();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const status = settings.data?.onboarding?.status;

  useEffect(() => {
    if (ONBOARDING_VIEW && status === "notStarted" && pathname !== ONBOARDING_PATH) navigate(ONBOARDING_PATH, { replace: true });
  }, [status, pathname, navigate]);

  return (
    <div className="app-frame" data-testid="app-frame">
      <NavRail />
      <div className="app-view">
        <Routes>
          <Route path="/" element={<Navigate to="/start" replace />} />
          {MODULES.map((m) => {
            const View = MODULE_VIEWS[m.id];
            if (!View) return null;
            const path = m.id === "programs" ? `${m.path}/*` : m.path;
            return <Route key={m.id} path={path} element={<Routed View={View} />} />;
          })}
          {SETTINGS_VIEW && <Route path={`${SETTINGS_PATH}/*`} element={<Routed View={SETTINGS_VIEW} />} />}
          <Route path="*" element={<Routed View={NotFound} />} />
        </Routes>
      </div>
      <CommandPalette />
      <InstallDialogHost />
    </div>
  );
}
