// What the page does to the core, as the views ask for it: each action calls the bridge and marks
// the cached results it changes stale.
import { call, makeChannel, type PrintExportEvent, type PrintExportReq, type UiPreferencesPatch } from "../bridge";
import { invalidate } from "./queries";

export const settingsActions = {
  // The settings are marked stale also after a failure: the page shows what the core holds.
  updateUi(patch: UiPreferencesPatch) {
    return call("settings_update", { req: { ui: patch } }).finally(() => invalidate("settings_get"));
  },
};

export const jobActions = {
  cancel(jobId: string) {
    return call("job_cancel", { req: { jobId } });
  },
};

export const appActions = {
  close(force: boolean) {
    return call("app_close", { req: { force } });
  },
};

// The print check: the export reports its stages through a channel; picking and the follow-ups
// after an export are plain calls.
export const printActions = {
  pickFile() {
    return call("file_pick", { req: { purpose: "printcheck" } });
  },
  export(req: PrintExportReq, onEvent: (event: PrintExportEvent) => void) {
    return call("printcheck_export", { req, onEvent: makeChannel<PrintExportEvent>(onEvent) });
  },
  reveal(handleId: string) {
    return call("app_reveal", { req: { target: { kind: "fileHandle", handleId } } });
  },
  openLink(linkId: string) {
    return call("app_open_external", { req: { target: { kind: "catalogLink", linkId } } });
  },
};
