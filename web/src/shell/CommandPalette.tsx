import { useQueryClient } from "@tanstack/react-query";
import { Command } from "cmdk";
import { useEffect, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import { Dialog, KeyChip } from "../components";
import { describeError, invalidateQueries, invokeCommand, normalizeError, toastStore, uiStore, useCommandQuery, useUi } from "../services";
import { texts } from "../texts";
import { MODULES } from "./modules";
import { type Settings, useSettings } from "./settings";
import { systemPrefersDark, type SurroundTone, type ThemeChoice } from "./uiPreferences";
import { hasModuleView } from "./views";

export const OPEN_FILE_EVENT = "plovan:open-file";

interface ProgramEntry {
  id: string;
  name: string;
  installations: unknown[];
}

interface ProjectEntry {
  id: string;
  name: string;
  lastFile: { relPath: string } | null;
}

const SURROUND_PATHS = ["/druck", "/mockups", "/social", "/freistellen"];

export function pageShowsDark(): boolean {
  const theme = document.documentElement.getAttribute("data-theme");
  return theme === "dark" || (theme !== "light" && systemPrefersDark());
}

// Both tones always travel together; the one of the world on screen changes.
export function surroundPatch(tone: SurroundTone, current: Settings["ui"]["surround"] | undefined, dark: boolean) {
  return dark
    ? { paper: current?.paper ?? "light", ink: tone }
    : { paper: tone, ink: current?.ink ?? "dark" };
}

export function CommandPalette() {
  const open = useUi((s) => s.paletteOpen);
  const setOpen = useUi((s) => s.setPaletteOpen);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const cache = useQueryClient();
  const settings = useSettings();
  const input = useRef<HTMLInputElement>(null);
  const programs = useCommandQuery<{ programs: ProgramEntry[] }>("programs_list", undefined, { enabled: open });
  const projects = useCommandQuery<ProjectEntry[]>("projects_list", undefined, { enabled: open, retry: false });
  const t = texts.shell.palette;

  useEffect(() => {
    if (!open) return;
    const frame = requestAnimationFrame(() => input.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);

  const run = (action: () => void | Promise<unknown>) => {
    setOpen(false);
    Promise.resolve()
      .then(action)
      .catch((e: unknown) => {
        toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e)).title });
      });
  };

  const updateUi = (ui: object) =>
    invokeCommand("settings_update", { req: { ui } }).finally(() => invalidateQueries(cache, "settings_get"));

  const setSurround = (tone: SurroundTone) => updateUi({ surround: surroundPatch(tone, settings.data?.ui?.surround, pageShowsDark()) });
  const setTheme = (theme: ThemeChoice) => updateUi({ theme });

  const launchable = (programs.data?.programs ?? []).filter((p) => Array.isArray(p.installations) && p.installations.length > 0);
  const recent = (projects.data ?? []).filter((p) => p.lastFile).slice(0, 6);
  const modules = MODULES.filter((m) => hasModuleView(m.id));
  const showSurround = SURROUND_PATHS.some((p) => pathname.startsWith(p));

  const item = (value: string, label: string, action: () => void | Promise<unknown>, combo?: string) => (
    <Command.Item key={value} value={value} keywords={[label]} onSelect={() => run(action)} className="palette-item">
      <span>{label}</span>
      {combo && <KeyChip combo={combo} />}
    </Command.Item>
  );

  return (
    <Dialog open={open} title={t.title} onClose={() => setOpen(false)} className="palette" testId="command-palette">
      <Command label={t.title} loop className="palette-command">
        <div className="palette-field">
          <Command.Input ref={input} placeholder={t.placeholder} className="palette-input" />
          <KeyChip combo="esc" />
        </div>
        <Command.List className="palette-list">
          <Command.Empty className="palette-empty">{t.empty}</Command.Empty>
          {modules.length > 0 && (
            <Command.Group heading={t.groupModules}>
              {modules.map((m) =>
                item(`module-${m.id}`, t.openModule(texts.nav.modules[m.id]), () => navigate(m.path), `mod+${m.digit}`),
              )}
            </Command.Group>
          )}
          <Command.Group heading={t.groupActions}>
            {item("check-updates", t.checkUpdates, () => navigate("/einstellungen/updates?check=1"))}
            {item("new-project", t.newProject, () => navigate("/start?neu=1"), "mod+n")}
            {item("open-file", t.openFile, () => void window.dispatchEvent(new Event(OPEN_FILE_EVENT)), "mod+o")}
            {showSurround && item("surround-light", t.surroundLight, () => setSurround("light"))}
            {showSurround && item("surround-mid", t.surroundMid, () => setSurround("mid"))}
            {showSurround && item("surround-dark", t.surroundDark, () => setSurround("dark"))}
            {item("theme-system", t.themeSystem, () => setTheme("system"))}
            {item("theme-paper", t.themePaper, () => setTheme("paper"))}
            {item("theme-ink", t.themeInk, () => setTheme("ink"))}
            {item("shortcuts", t.showShortcuts, () => uiStore.getState().setHelpOpen(true), "f1")}
            {item("jobs", t.showJobs, () => uiStore.getState().setJobsOpen(true), "mod+j")}
            {launchable.map((p) =>
              item(`launch-${p.id}`, t.launchProgram(p.name), () => invokeCommand("program_launch", { req: { programId: p.id } })),
            )}
          </Command.Group>
          {recent.length > 0 && (
            <Command.Group heading={t.groupRecent}>
              {recent.map((p) => (
                <Command.Item
                  key={p.id}
                  value={`project-${p.id}`}
                  keywords={[p.name, p.lastFile?.relPath ?? ""]}
                  onSelect={() => run(() => navigate(`/bibliothek?projekt=${encodeURIComponent(p.id)}`))}
                  className="palette-item"
                >
                  <span>{p.lastFile?.relPath.split("/").pop()}</span>
                  <span className="t-meta">{p.name}</span>
                </Command.Item>
              ))}
            </Command.Group>
          )}
        </Command.List>
      </Command>
    </Dialog>
  );
}
