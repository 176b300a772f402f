// What the page does to the core, as the views ask for it: each action calls the bridge and marks
// the cached results it changes stale.
import {
  call,
  makeChannel,
  type LibraryBulkMetaReq,
  type MetaPatch,
  type PackEvent,
  type PrintExportEvent,
  type PrintExportReq,
  type AppPage,
  type AppUpdateEvent,
  type RevealTarget,
  type SettingsDir,
  type UiPreferencesPatch,
} from "../bridge";
import { updateStore } from "./stores";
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
  // The provider's page is the profile's own first source address, from the signed catalog.
  openProfileSource(profileId: string) {
    return call("app_open_external", { req: { target: { kind: "printProfileSource", profileId } } });
  },
};

// The library: metadata changes mark every cached page stale on success, so the grid shows what
// the core stored.
export const libraryActions = {
  async updateMeta(entryId: string, patch: MetaPatch) {
    const entry = await call("library_update_meta", { req: { entryId, patch } });
    invalidate("library_query");
    return entry;
  },
  async bulkMeta(req: LibraryBulkMetaReq) {
    const changed = await call("library_bulk_meta", { req });
    invalidate("library_query");
    return changed;
  },
  entryHandle(entryId: string) {
    return call("library_entry_handle", { req: { entryId } });
  },
  reveal(entryId: string) {
    return call("app_reveal", { req: { target: { kind: "libraryEntry", entryId } } });
  },
  launch(programId: string, handleId: string) {
    return call("program_launch", { req: { programId, files: [handleId] } });
  },
  // The core asks for the target in its own save dialog; null when the user cancelled it.
  packExport(entryIds: string[], title: string, onEvent: (event: PackEvent) => void) {
    return call("library_pack_export", { req: { entryIds, title, includeSidecars: true }, onEvent: makeChannel<PackEvent>(onEvent) });
  },
  retry() {
    invalidate("library_query");
  },
};

// The maintenance actions of the settings view. Folder choices, rescans and clearing mark the
// results they change stale; their failures are only recorded by the call.
export const maintenanceActions = {
  async chooseDir(which: SettingsDir) {
    try {
      await call("settings_choose_dir", { req: { which } });
    } finally {
      invalidate("settings_get");
    }
  },
  async refreshCatalog() {
    try {
      return await call("catalog_refresh");
    } finally {
      invalidate("catalog_status");
    }
  },
  async rescanPrograms() {
    const view = await call("programs_rescan");
    invalidate("programs_list");
    return view;
  },
  rebuildThumbnails() {
    return call("library_scan", { onEvent: makeChannel(() => {}) });
  },
  clearThumbnails() {
    return call("library_thumbnails_clear");
  },
  reveal(target: RevealTarget) {
    return call("app_reveal", { req: { target } });
  },
  openAppPage(page: AppPage) {
    return call("app_open_external", { req: { target: { kind: "appPage", page } } });
  },
  exportDiagnostics() {
    return call("diagnostics_export");
  },
  async checkUpdate() {
    try {
      const info = await call("app_update_check");
      updateStore.getState().set(info.available ? info : null);
      return info;
    } finally {
      invalidate("settings_get", "app_update_check");
    }
  },
  installUpdate(onEvent: (event: AppUpdateEvent) => void) {
    return call("app_update_install", { onEvent: makeChannel<AppUpdateEvent>(onEvent) });
  },
};

// The start view: projects, the file picker and files made from templates.
export const startActions = {
  pickAny() {
    return call("file_pick", { req: { purpose: "openAny" } });
  },
  createProject(name: string, collection: string | null) {
    return call("project_create", { req: collection ? { name, collection } : { name } });
  },
  openLast(projectId: string) {
    return call("project_open_last", { req: { projectId } });
  },
  revealProject(projectId: string) {
    return call("app_reveal", { req: { target: { kind: "project", projectId } } });
  },
  setCollection(projectId: string, collection: string | null) {
    return call("project_set_collection", { req: { projectId, collection } });
  },
  forget(projectId: string) {
    return call("project_forget", { req: { projectId } });
  },
  async newFile(projectId: string, templateId: string, fileName: string) {
    const made = await call("project_new_file", { req: { projectId, templateId, fileName } });
    return call("project_open_file", { req: { projectId, relPath: made.ref.relPath } });
  },
};
