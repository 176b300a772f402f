// What the programs board, the detail page and the install dialog do to the core. Every change
// marks the cached results it touches stale; the application events do the rest.
import { call, makeChannel, type ProgramPage, type SettingsDir } from "../bridge";
import type { InstallationRemoveReq, InstallEvent, InstallPreviewReq, InstallStartReq, SetPreferredReq, SetupApplyReq, SetupEvent, SetupPreviewReq } from "../bridge/records.generated";
import { callPending } from "./pending";
import type { LaunchReq } from "./pendingRecords";
import { invalidate, invalidateAll, useCommand } from "./queries";

export function usePrograms() {
  return useCommand("programs_list");
}

// A plan is never fresh: the core keeps it only for a while, and the files under it change.
export function useSetupPreview(req: SetupPreviewReq | null) {
  return useCommand("setup_preview", { req: req ?? { packId: "", scopeId: "" } }, {
    enabled: req !== null,
    staleTime: 0,
  });
}

export const programActions = {
  launch(req: LaunchReq) {
    return callPending("program_launch", { req });
  },
  cancelJob(jobId: string) {
    return call("job_cancel", { req: { jobId } });
  },
  // Both checks run at once; failures stay unreported, the list shows what the core then holds.
  async checkUpdates(): Promise<void> {
    await Promise.allSettled([call("catalog_refresh"), call("programs_rescan")]);
    invalidate("programs_list");
  },
  remove(req: InstallationRemoveReq) {
    return call("installation_remove", { req });
  },
  setPreferred(req: SetPreferredReq) {
    return call("program_set_preferred", { req });
  },
  openProgramPage(programId: string, page: ProgramPage) {
    return call("app_open_external", { req: { target: { kind: "programPage", programId, page } } });
  },
  openCatalogLink(linkId: string) {
    return call("app_open_external", { req: { target: { kind: "catalogLink", linkId } } });
  },
  revealInstallation(installationId: string) {
    return call("app_reveal", { req: { target: { kind: "installation", installationId } } });
  },
};

export const installActions = {
  preview(req: InstallPreviewReq) {
    return call("install_preview", { req });
  },
  start(req: InstallStartReq, onEvent: (event: InstallEvent) => void) {
    return call("install_start", { req, onEvent: makeChannel<InstallEvent>(onEvent) });
  },
  modelPreview(modelId: string) {
    return call("bgremove_model_preview", { req: { modelId } });
  },
  modelInstall(req: InstallStartReq, onEvent: (event: InstallEvent) => void) {
    return call("bgremove_model_install", { req, onEvent: makeChannel(onEvent as (event: unknown) => void) });
  },
  chooseDir(which: SettingsDir) {
    return call("settings_choose_dir", { req: { which } }).finally(() => invalidate("settings_get"));
  },
};

export const setupActions = {
  preview(req: SetupPreviewReq) {
    return call("setup_preview", { req });
  },
  apply(req: SetupApplyReq, onEvent: (event: SetupEvent) => void) {
    return call("setup_apply", { req, onEvent: makeChannel<SetupEvent>(onEvent) });
  },
  undo(setupId: string) {
    return call("setup_undo", { req: { setupId } });
  },
  // A restored record may change any view's data.
  async restore(setupId: string) {
    const result = await call("setup_undo", { req: { setupId } });
    invalidateAll();
    return result;
  },
};
