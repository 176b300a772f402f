import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { actionForKey, isMacPlatform, viewActionForKey } from "../model";
import { isViewActionRegistered, jobsStore, subscribeAppEvents, toastStore, useCommand, useSettings, viewRunFor, zoom } from "../store";
import { texts } from "../texts";
import { applyUiPreferences, updateBreakpoints } from "./uiPreferences";
import { useShellActions } from "./useShellActions";
import { takeViewRestarted } from "./viewRestart";

const MAC = isMacPlatform();

export function GlobalEffects() {
  const cache = useQueryClient();
  const settings = useSettings();
  const ui = settings.data?.ui;
  const actions = useShellActions();

  useEffect(() => {
    if (ui) applyUiPreferences(ui);
    zoom.follow(ui?.zoomPercent);
  }, [ui]);

  useEffect(() => {
    window.addEventListener("resize", updateBreakpoints);
    return () => window.removeEventListener("resize", updateBreakpoints);
  }, []);

  useEffect(() => subscribeAppEvents(cache), [cache]);

  useEffect(() => {
    if (takeViewRestarted(window.location, (url) => window.history.replaceState(window.history.state, "", url)))
      toastStore.getState().push({ kind: "info", text: texts.shell.viewRestarted });
  }, []);

  const active = useCommand("jobs_active");
  useEffect(() => {
    if (active.data) jobsStore.getState().setActive(active.data);
  }, [active.data]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      const onOnboarding = window.location.hash.startsWith("#/erststart");
      const action = actionForKey(actions, event, { mac: MAC, onOnboarding });
      if (action?.run && action.run() !== false) return event.preventDefault();
      const registered = (id: string) => isViewActionRegistered(id, event.target);
      const own = viewActionForKey(actions, event, registered, { mac: MAC, singleKeys: ui?.singleKeyShortcuts !== false });
      const run = own ? viewRunFor(own.id, event.target) : null;
      if (!run) return;
      event.preventDefault();
      run();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [actions, ui?.singleKeyShortcuts]);

  return null;
}
