// What the social and mockup views do to the core: picking and copying images, their documents,
// and the exported images.
import { call, invokeExportSaveImage, type ExportImageMeta, type FilePickPurpose } from "../bridge";
import type { ProjectDocumentInput } from "../bridge/records.generated";
import { invalidate } from "./queries";

export const imageActions = {
  pick(purpose: FilePickPurpose) {
    return call("file_pick", { req: { purpose } });
  },
  addToProject(projectId: string, handleId: string) {
    return call("project_add_asset", { req: { projectId, handleId, folder: "Motive" } });
  },
  save(bytes: Uint8Array, meta: ExportImageMeta) {
    return invokeExportSaveImage(bytes, meta);
  },
  // The library lists the project folders, so it shows the new files only after this.
  savedAll() {
    invalidate("library_query");
  },
  // A file of the project as the page loads it, for images a reopened document names.
  handle(projectId: string, relPath: string) {
    return call("project_file_handle", { req: { projectId, relPath } });
  },
  reveal(handleId: string) {
    return call("app_reveal", { req: { target: { kind: "fileHandle", handleId } } });
  },
};

export const documentActions = {
  read(projectId: string, relPath: string) {
    return call("project_read_document", { req: { projectId, relPath } });
  },
  write(projectId: string, relPath: string, document: ProjectDocumentInput) {
    return call("project_write_document", { req: { projectId, relPath, document } });
  },
};

export const reelActions = {
  async create(projectId: string, fileName: string) {
    const made = await call("project_new_file", { req: { projectId, templateId: "builtin:reel-kdenlive", fileName } });
    await call("project_open_file", { req: { projectId, relPath: made.ref.relPath } });
    return made;
  },
};
