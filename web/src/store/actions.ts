// What the page does to the core, as the views ask for it: each action calls the bridge and marks
// the cached results it changes stale.
import { call, type UiPreferencesPatch } from "../bridge";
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
