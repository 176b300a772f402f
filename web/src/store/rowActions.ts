// The removing set and what a row's action does; the board, the detail page, the Start view and
// the main action all run rows through here.
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { installDialogStore } from "./installDialog";
import { describeError, isAppError } from "../model";
import { programActions } from "./programs";
import { toastStore } from "./stores";
import { texts } from "../texts";
import type { ProgramRow } from "../model/programRows";

interface RemovingState {
  ids: ReadonlySet<string>;
  begin(id: string): void;
  end(id: string): void;
}

export const removingStore = createStore<RemovingState>()((set, get) => ({
  ids: new Set<string>(),
  begin(id) {
    if (get().ids.has(id)) return;
    set({ ids: new Set([...get().ids, id]) });
  },
  end(id) {
    if (!get().ids.has(id)) return;
    const ids = new Set(get().ids);
    ids.delete(id);
    set({ ids });
  },
}));

export function useRemoving(): ReadonlySet<string> {
  return useStore(removingStore, (s) => s.ids);
}

export async function launchProgram(name: string, programId: string, installationId?: string): Promise<void> {
  try {
    await programActions.launch(installationId ? { programId, installationId } : { programId });
    toastStore.getState().push({ kind: "info", text: texts.programs.launching(name) });
  } catch (e) {
    const text = isAppError(e) ? describeError(e).text : null;
    toastStore.getState().push({ kind: "error", text: texts.programs.launchFailed(name, text) });
  }
}

export function runRowAction({ program, state }: ProgramRow): void {
  if (state.status === "removing") return;
  switch (state.action) {
    case "install":
      installDialogStore.getState().open({ programId: program.id });
      return;
    case "update":
      installDialogStore
        .getState()
        .open(program.latest ? { programId: program.id, version: program.latest.version } : { programId: program.id });
      return;
    case "cancel":
      if (state.job) void programActions.cancelJob(state.job.id).catch(() => {});
      return;
    case "launch":
      void launchProgram(program.name, program.id, state.installation?.id);
      return;
  }
}
