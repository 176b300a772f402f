import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import {
  invalidateQueries,
  invokeCommand,
  type JobInfo,
  jobsStore,
  mainActionStore,
  subscribeAppEvents,
  uiStore,
  type UpdateInfo,
  updateStore,
  useCommandQuery,
} from "../services";
import { isMacPlatform } from "../texts";
import { OPEN_FILE_EVENT } from "./CommandPalette";
import { shellActionFor, ZoomController } from "./keyboard";
import { MODULES, SETTINGS_PATH } from "./modules";
import { focusRegion } from "./regions";
import { useSettings } from "./settings";
import { applyUiPreferences, updateBreakpoints } from "./uiPreferences";
import { hasModuleView } from "./views";

const MAC = isMacPlatform();

export function GlobalEffects() {
  const cache = useQueryClient();
  const navigate = useNavigate();
  const settings = useSettings();
  const ui = settings.data?.ui;
  const zoom = useRef<ZoomController | null>(null);
  zoom.current ??= new ZoomController((zoomPercent) =>
    invokeCommand("settings_update", { req: { ui: { zoomPercent } } }).finally(() => invalidateQueries(cache, "settings_get")),
  );

  useEffect(() => {
    if (ui) applyUiPreferences(ui);
    zoom.current?.follow(ui?.zoomPercent);
  }, [ui]);

  useEffect(() => {
    window.addEventListener("resize", updateBreakpoints);
    return () => window.removeEventListener("resize", updateBreakpoints);
  }, []);

  useEffect(() => subscribeAppEvents(cache), [cache]);

  const active = useCommandQuery<JobInfo[]>("jobs_active");
  useEffect(() => {
    if (active.data) jobsStore.getState().setActive(active.data);
  }, [active.data]);

  const update = useCommandQuery<UpdateInfo>("app_update_check", undefined, { staleTime: 300_000, retry: false });
  useEffect(() => {
    if (update.data?.available) updateStore.getState().set(update.data);
  }, [update.data]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      const onOnboarding = window.location.hash.startsWith("#/erststart");
      const action = shellActionFor(event, MAC, onOnboarding);
      if (!action) return;
      const ui = uiStore.getState();
      switch (action.kind) {
        case "module": {
          const module = MODULES.find((m) => m.digit === action.digit);
          if (!module || !hasModuleView(module.id)) return;
          navigate(module.path);
          break;
        }
        case "palette":
          ui.setPaletteOpen(!ui.paletteOpen);
          break;
        case "mainAction": {
          const run = mainActionStore.getState().run;
          if (!run) return;
          run();
          break;
        }
        case "jobs":
          ui.setJobsOpen(!ui.jobsOpen);
          break;
        case "settings":
          navigate(SETTINGS_PATH);
          break;
        case "newProject":
          navigate("/start?neu=1");
          break;
        case "openFile":
          window.dispatchEvent(new Event(OPEN_FILE_EVENT));
          break;
        case "zoom":
          void zoom.current?.step(action.delta);
          break;
        case "zoomReset":
          void zoom.current?.set(100);
          break;
        case "region":
          focusRegion(action.direction);
          break;
        case "help":
          ui.setHelpOpen(true);
          break;
      }
      event.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [navigate]);

  return null;
}
