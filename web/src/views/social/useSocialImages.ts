// The social view's images and export: placing a picked or handed-over image into a slot, finding
// the files a reopened document names, and writing the shown templates as images.
import { useEffect, useRef } from "react";
import { describeError, normalizeError } from "../../model/errors";
import { droppedFilesStore, imageActions, toastStore, useDroppedFiles, type FileHandleInfo, type SocialTemplate } from "../../store";
import { texts } from "../../texts";
import { encodeSocial } from "./draw";
import type { SocialDocumentData } from "./layout";
import { distinctSlots, exportFileName } from "./model";
import { dispatchSocial, socialViewStore, type ExportState } from "./store";
import type { SocialLayoutBinding } from "./useSocialLayout";

export const errorText = (e: unknown) => describeError(normalizeError(e)).text;

async function naturalSize(url: string): Promise<{ width: number; height: number }> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const bitmap = await createImageBitmap(await response.blob(), { imageOrientation: "from-image" });
  const size = { width: bitmap.width, height: bitmap.height };
  bitmap.close();
  return size;
}

type Change = (d: SocialDocumentData) => SocialDocumentData;

// Copies the image into the project's "Motive" and puts it into the slot, focused on its centre.
export async function placeSocialImage(projectId: string, slot: string, handed: FileHandleInfo | undefined, apply: (change: Change) => void): Promise<void> {
  try {
    const handle = handed ?? (await imageActions.pick("socialImage"))[0];
    if (!handle?.url) return;
    let relPath = `Motive/${handle.name}`;
    let url = handle.url;
    if (projectId) {
      const copy = await imageActions.addToProject(projectId, handle.id);
      relPath = copy.relPath;
      url = copy.handle.url ?? url;
    }
    const size = await naturalSize(url);
    dispatchSocial({ type: "assetUrl", relPath, url });
    apply((d) => ({ ...d, images: { ...d.images, [slot]: { relPath, focal: { x: size.width / 2, y: size.height / 2 } } } }));
  } catch (e) {
    toastStore.getState().push({ kind: "error", text: errorText(e) });
  }
}

// The images of a document read back are files of the project; the page loads them by their URL.
export function useImageUrls(projectId: string, doc: SocialDocumentData | null): void {
  const asked = useRef(new Set<string>());
  const paths = doc ? Object.values(doc.images).flatMap((ref) => (ref ? [ref.relPath] : [])) : [];
  const key = paths.join("\n");
  useEffect(() => {
    if (!projectId) return;
    for (const relPath of paths) {
      const id = `${projectId}\n${relPath}`;
      if (socialViewStore.getState().assetUrls[relPath] || asked.current.has(id)) continue;
      asked.current.add(id);
      imageActions.handle(projectId, relPath).then(
        (h) => h.url && dispatchSocial({ type: "assetUrl", relPath, url: h.url }),
        () => {},
      );
    }
  }, [projectId, key]); // eslint-disable-line react-hooks/exhaustive-deps
}

// A hand-over made while the view is open is placed when an image slot is shown, else dropped.
// An image the page exported just before opening this view (the mockup's "Als Social-Bild
// weiter") waits for the first template with an image slot; older drops are not taken.
export function useImageHandover(primary: SocialTemplate | null, place: (slot: string, handle: FileHandleInfo) => void): void {
  const serial = useDroppedFiles((s) => s.serial);
  const seen = useRef(serial);
  const waiting = useRef<FileHandleInfo | null>(serial > 0 && droppedFilesStore.getState().handles[0]?.source === "export" ? (droppedFilesStore.getState().handles[0] ?? null) : null);
  const placeRef = useRef(place);
  placeRef.current = place;
  useEffect(() => {
    const slot = primary ? distinctSlots(primary, "image")[0] : undefined;
    if (serial !== seen.current) {
      seen.current = serial;
      waiting.current = null;
      const handle = droppedFilesStore.getState().handles[0];
      if (slot && handle) placeRef.current(slot, handle);
      return;
    }
    if (slot && waiting.current) {
      const handle = waiting.current;
      waiting.current = null;
      placeRef.current(slot, handle);
    }
  }, [serial, primary]);
}

export async function runSocialExport(
  list: readonly SocialTemplate[],
  layouts: Readonly<Record<string, SocialLayoutBinding>>,
  formatOf: (tpl: SocialTemplate) => "png" | "jpeg",
  projectName: string | undefined,
  projectId: string,
  stillOpen: () => boolean,
): Promise<void> {
  dispatchSocial({ type: "exportStart", total: list.length });
  const run = socialViewStore.getState().exportRun;
  // Once another document is open, the run's answers change nothing on screen.
  const step = (state: ExportState) => stillOpen() && dispatchSocial({ type: "exportStep", run, state });
  const files: FileHandleInfo[] = [];
  try {
    for (const [i, tpl] of list.entries()) {
      const binding = layouts[tpl.id];
      if (!binding?.layout) throw new Error(texts.social.loading);
      const fmt = formatOf(tpl);
      const bytes = await encodeSocial(binding.layout, binding.bitmaps, { format: fmt });
      const saved = await imageActions.save(bytes, {
        fileName: exportFileName(projectName, tpl, fmt),
        format: fmt,
        destination: { kind: "project", projectId, folder: "Export/Social" },
      });
      if (saved) files.push(saved);
      step({ kind: "running", done: i + 1, total: list.length });
    }
    step({ kind: "done", files });
    imageActions.savedAll();
  } catch (e) {
    step({ kind: "error", message: errorText(e) });
  }
}
