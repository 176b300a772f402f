import { Command } from "cmdk";
import { useEffect, useMemo, useRef } from "react";
import { useNavigate } from "react-router";
import { Dialog, KeyChip } from "../components";
import { type Action, describeError, normalizeError, paletteActions } from "../model";
import { toastStore, useCommand, useUi } from "../store";
import { texts } from "../texts";
import { launchActions, recentActions } from "./actions";
import { useShellActions } from "./useShellActions";

export function CommandPalette() {
  const open = useUi((s) => s.paletteOpen);
  const setOpen = useUi((s) => s.setPaletteOpen);
  const actions = useShellActions();
  const navigate = useNavigate();
  // Both lists are asked for only while the palette is open; a failure only leaves their entries out.
  const programs = useCommand("programs_list", { enabled: open });
  const projects = useCommand("projects_list", { enabled: open, retry: false });
  const launches = useMemo(() => launchActions(programs.data?.programs ?? []), [programs.data]);
  const recent = useMemo(() => recentActions(projects.data ?? [], navigate), [projects.data, navigate]);
  const input = useRef<HTMLInputElement>(null);
  const t = texts.shell.palette;

  useEffect(() => {
    if (!open) return;
    const frame = requestAnimationFrame(() => input.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);

  const run = (action: Action) => {
    setOpen(false);
    Promise.resolve()
      .then(() => action.run?.())
      .catch((e: unknown) => {
        toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e)).title });
      });
  };

  const item = (action: Action) => (
    <Command.Item
      key={action.id}
      value={action.id}
      keywords={[action.label ?? "", action.detail ?? ""]}
      onSelect={() => run(action)}
      className="palette-item"
    >
      <span>{action.label}</span>
      {action.detail && <span className="palette-detail t-meta">{action.detail}</span>}
      {action.keys[0] && <KeyChip combo={action.keys[0]} />}
    </Command.Item>
  );

  // Read while open: the surround entries follow the route.
  const modules = open ? paletteActions(actions, "modules") : [];
  const others = open ? paletteActions([...actions, ...launches], "actions") : [];
  const recents = open ? paletteActions(recent, "recent") : [];

  return (
    <Dialog open={open} title={t.title} onClose={() => setOpen(false)} className="palette" testId="command-palette">
      <Command label={t.title} loop className="palette-command">
        <div className="palette-field">
          <Command.Input ref={input} placeholder={t.placeholder} className="palette-input" />
          <KeyChip combo="esc" />
        </div>
        <Command.List className="palette-list">
          <Command.Empty className="palette-empty">{t.empty}</Command.Empty>
          {modules.length > 0 && <Command.Group heading={t.groupModules}>{modules.map(item)}</Command.Group>}
          <Command.Group heading={t.groupActions}>{others.map(item)}</Command.Group>
          {recents.length > 0 && <Command.Group heading={t.groupRecent}>{recents.map(item)}</Command.Group>}
        </Command.List>
      </Command>
    </Dialog>
  );
}
