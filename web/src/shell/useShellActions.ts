import { useMemo, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import type { Action } from "../model";
import { useSettings } from "../store";
import { shellActions } from "./actions";

// The table for this render; its actions read the route and the settings when they run, so the
// table itself stays the same object while the page lives.
export function useShellActions(): Action[] {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const settings = useSettings();
  const latest = useRef({ pathname, surround: settings.data?.ui?.surround });
  latest.current = { pathname, surround: settings.data?.ui?.surround };
  return useMemo(
    () => shellActions({ navigate, pathname: () => latest.current.pathname, surround: () => latest.current.surround }),
    [navigate],
  );
}
