// The cutout view: the removal reports its stages through a channel; the result is saved by
// handle, so the core copies the whole file and never a scaled preview of it.
import { call, makeChannel, type BgRemoveEvent, type BgRemoveRunReq, type PrintAnalyzeReq } from "../bridge";
import { invalidate } from "./queries";

export const cutoutActions = {
  pickFile() {
    return call("file_pick", { req: { purpose: "bgremove" } });
  },
  run(req: BgRemoveRunReq, onEvent: (event: BgRemoveEvent) => void) {
    return call("bgremove_run", { req, onEvent: makeChannel<BgRemoveEvent>(onEvent) });
  },
  analyze(req: PrintAnalyzeReq) {
    return call("printcheck_analyze", { req });
  },
  async save(resultId: string) {
    const entries = await call("library_import", { req: { handleIds: [resultId], subfolder: "Export" } });
    const entry = entries[0];
    if (!entry) throw { kind: "internal", message: "Nichts gespeichert", correlationId: "" };
    const handle = await call("library_entry_handle", { req: { entryId: entry.id } });
    invalidate("library_query", "library_status");
    return handle;
  },
  reveal(handleId: string) {
    return call("app_reveal", { req: { target: { kind: "fileHandle", handleId } } });
  },
};
