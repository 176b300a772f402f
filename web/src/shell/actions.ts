// The shell's action table: what every key, help row and palette entry of the shell does.
import type { NavigateFunction } from "react-router";
import { type Action, VIEW_ACTIONS } from "../model";
import { type ProgramView, type ProjectInfo, programActions, requestOpenFile, type Surround, type SurroundTone, settingsActions, systemPrefersDark, type Theme, mainActionStore, uiStore, zoom } from "../store";
import { texts } from "../texts";
import { MODULES, SETTINGS_PATH } from "../model/modules";
import { focusRegion, focusViewOnArrival } from "./regions";
import { hasModuleView } from "./views";

const SURROUND_PATHS = ["/druck", "/mockups", "/social", "/freistellen"];

export function pageShowsDark(): boolean {
  const theme = document.documentElement.getAttribute("data-theme");
  return theme === "dark" || (theme !== "light" && systemPrefersDark());
}

// Both tones always travel together; the one of the world on screen changes.
export function surroundPatch(tone: SurroundTone, current: Surround | undefined, dark: boolean): Surround {
  return dark ? { paper: current?.paper ?? "light", ink: tone } : { paper: tone, ink: current?.ink ?? "dark" };
}

export interface ShellContext {
  navigate: NavigateFunction;
  // The route as it is when an action is offered or runs.
  pathname: () => string;
  surround: () => Surround | undefined;
}

export function shellActions({ navigate, pathname, surround }: ShellContext): Action[] {
  const p = texts.shell.palette;
  const r = texts.shell.help.rows;
  const everywhere = (row: string, text: string, extra: { range?: boolean; keys?: string[] } = {}) => ({
    scope: "everywhere" as const,
    row,
    text,
    ...extra,
  });
  const ui = () => uiStore.getState();
  const onSurroundPath = () => SURROUND_PATHS.some((path) => pathname().startsWith(path));
  const setSurround = (tone: SurroundTone) => () =>
    settingsActions.updateUi({ surround: surroundPatch(tone, surround(), pageShowsDark()) });
  const setTheme = (theme: Theme) => () => settingsActions.updateUi({ theme });
  // Every key that opens a view hands the focus to it, so the next keys act there, not on the rail.
  const go = (path: string) => {
    void navigate(path);
    focusViewOnArrival(path);
  };

  return [
    ...MODULES.map(
      (m): Action => ({
        id: `module-${m.id}`,
        keys: [`mod+${m.digit}`],
        label: p.openModule(texts.nav.modules[m.id]),
        palette: { group: "modules", order: m.digit },
        help: everywhere("modules", r.modules, { range: true }),
        available: () => hasModuleView(m.id),
        run: () => go(m.path),
      }),
    ),
    { id: "palette", keys: ["mod+k"], help: everywhere("palette", r.palette), run: () => ui().setPaletteOpen(!ui().paletteOpen) },
    {
      id: "mainAction",
      keys: ["mod+enter"],
      help: everywhere("mainAction", r.mainAction),
      onOnboarding: true,
      run: () => {
        const run = mainActionStore.getState().run;
        if (!run) return false;
        run();
      },
    },
    { id: "openFile", keys: ["mod+o"], label: p.openFile, palette: { group: "actions", order: 3 }, help: everywhere("openFile", r.openFile), run: requestOpenFile },
    {
      id: "newProject",
      keys: ["mod+n"],
      label: p.newProject,
      palette: { group: "actions", order: 2 },
      help: everywhere("newProject", r.newProject),
      run: () => void navigate("/start?neu=1"),
    },
    {
      id: "jobs",
      keys: ["mod+j"],
      label: p.showJobs,
      palette: { group: "actions", order: 11 },
      help: everywhere("jobs", r.jobs),
      run: () => ui().setJobsOpen(!ui().jobsOpen),
    },
    { id: "settings", keys: ["mod+,"], help: everywhere("settings", r.settings), run: () => go(SETTINGS_PATH) },
    { id: "nextRegion", keys: ["f6"], help: everywhere("nextRegion", r.nextRegion), onOnboarding: true, run: () => void focusRegion(1) },
    {
      id: "previousRegion",
      keys: ["shift+f6"],
      help: everywhere("previousRegion", r.previousRegion),
      onOnboarding: true,
      run: () => void focusRegion(-1),
    },
    {
      id: "help",
      keys: ["f1", "?"],
      label: p.showShortcuts,
      palette: { group: "actions", order: 10 },
      help: everywhere("help", r.help),
      onOnboarding: true,
      run: () => ui().setHelpOpen(true),
    },
    {
      id: "zoomIn",
      keys: ["mod+=", "mod+plus"],
      help: everywhere("zoom", r.zoom, { keys: ["mod+="] }),
      onOnboarding: true,
      run: () => void zoom.step(10),
    },
    { id: "zoomOut", keys: ["mod+-"], help: everywhere("zoom", r.zoom), onOnboarding: true, run: () => void zoom.step(-10) },
    { id: "zoomReset", keys: ["mod+0"], help: everywhere("zoom", r.zoom), onOnboarding: true, run: () => void zoom.set(100) },
    // Dialogs and popovers close themselves on Esc.
    { id: "escape", keys: ["esc"], help: everywhere("escape", r.escape) },

    { id: "checkUpdates", keys: [], label: p.checkUpdates, palette: { group: "actions", order: 1 }, run: () => go("/einstellungen/updates?check=1") },
    { id: "surroundLight", keys: [], label: p.surroundLight, palette: { group: "actions", order: 4 }, available: onSurroundPath, run: setSurround("light") },
    { id: "surroundMid", keys: [], label: p.surroundMid, palette: { group: "actions", order: 5 }, available: onSurroundPath, run: setSurround("mid") },
    { id: "surroundDark", keys: [], label: p.surroundDark, palette: { group: "actions", order: 6 }, available: onSurroundPath, run: setSurround("dark") },
    { id: "themeSystem", keys: [], label: p.themeSystem, palette: { group: "actions", order: 7 }, run: setTheme("system") },
    { id: "themePaper", keys: [], label: p.themePaper, palette: { group: "actions", order: 8 }, run: setTheme("paper") },
    { id: "themeInk", keys: [], label: p.themeInk, palette: { group: "actions", order: 9 }, run: setTheme("ink") },

    ...VIEW_ACTIONS,
  ];
}

// Programs come after the table's own actions, in the order the core lists them; only one with an
// installation can be started.
export function launchActions(programs: readonly ProgramView[]): Action[] {
  return programs
    .filter((program) => program.installations.length > 0)
    .map((program, i) => ({
      id: `launch-${program.id}`,
      keys: [],
      label: texts.shell.palette.launchProgram(program.name),
      palette: { group: "actions", order: 100 + i },
      run: () => programActions.launch({ programId: program.id }),
    }));
}

export const RECENT_LIMIT = 6;

// The projects' last files, in the order the core lists the projects.
export function recentActions(projects: readonly ProjectInfo[], navigate: NavigateFunction): Action[] {
  return projects
    .filter((project) => project.lastFile !== null)
    .slice(0, RECENT_LIMIT)
    .map((project, i) => ({
      id: `recent-${project.id}`,
      keys: [],
      label: project.lastFile?.relPath.split("/").pop() ?? "",
      detail: project.name,
      palette: { group: "recent", order: i },
      run: () => void navigate(`/bibliothek?projekt=${encodeURIComponent(project.id)}`),
    }));
}
