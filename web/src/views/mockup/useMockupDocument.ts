// The mockup view's motif and document: the analysis of a chosen motif, a motif handed over by
// another view or a drop, and the document that is opened from the project and kept up to date.
import { useEffect, useRef } from "react";
import { useSearchParams } from "react-router";
import { useClearSearchHere } from "../../hooks/useNavigateFromHere";
import { droppedFilesStore, imageActions, mockupSession, useDroppedFiles, type FileHandleInfo, type MockupDocumentInput, type MockupTemplate } from "../../store";
import { analysePixels, sampleSize, type Backdrop, type DesignAnalysis } from "./model";
import { dispatchMockup, restoredFrom, type Design } from "./store";

async function analyse(url: string): Promise<DesignAnalysis> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const bitmap = await createImageBitmap(await response.blob());
  try {
    const size = sampleSize(bitmap.width, bitmap.height);
    const canvas = typeof OffscreenCanvas !== "undefined" ? new OffscreenCanvas(size.width, size.height) : Object.assign(document.createElement("canvas"), size);
    const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!ctx) throw new Error("no canvas");
    ctx.drawImage(bitmap, 0, 0, size.width, size.height);
    return analysePixels(ctx.getImageData(0, 0, size.width, size.height).data, size.width, size.height, bitmap.width / bitmap.height);
  } finally {
    bitmap.close();
  }
}

// The analysis answers the motif it was asked for; the store drops it once another one is chosen.
export function analyseDesign(url: string, generation: number): void {
  analyse(url).then(
    (analysis) => dispatchMockup({ type: "analysis", generation, analysis }),
    () => {},
  );
}

// A drop or hand-over while the view is open becomes the motif; one made before it opened does so
// only while the view has no motif yet.
export function useHandedOverMotif(take: (handle: FileHandleInfo | undefined) => void, hasDesign: boolean): void {
  const serial = useDroppedFiles((s) => s.serial);
  const seen = useRef<number | null>(null);
  const takeRef = useRef(take);
  takeRef.current = take;
  useEffect(() => {
    const first = seen.current === null;
    if (!first && serial === seen.current) return;
    seen.current = serial;
    if (first && (serial === 0 || hasDesign)) return;
    const handle = droppedFilesStore.getState().handles.find((h) => h.url !== null);
    // An exported mockup handed on to the social view ("Als Social-Bild weiter") is no new motif.
    if (handle?.source === "export") return;
    takeRef.current(handle);
  }, [serial, hasDesign]);
}

async function designOf(projectId: string, data: MockupDocumentInput): Promise<Design | null> {
  const relPath = data.design?.relPath;
  if (!relPath) return null;
  try {
    const handle = await imageActions.handle(projectId, relPath);
    return handle.url ? { handle, url: handle.url, relPath } : null;
  } catch {
    return null;
  }
}

// Opens the document a route names ("?projekt=…&dokument=Mockups/….mockup.json") and puts its
// choices on screen; then writes the document a second after each change of the choices.
export function useMockupDocument(
  data: MockupDocumentInput | null,
  relPath: string,
  projectId: string,
  templates: readonly MockupTemplate[],
  // Null until the backdrops a document may name are known; nothing is restored (or written) before.
  stagesOf: ((template: MockupTemplate) => readonly Backdrop[]) | null,
): void {
  const [params] = useSearchParams();
  const clearSearch = useClearSearchHere();
  const restoring = useRef<{ projectId: string; relPath: string } | null>(null);
  const asked = params.get("dokument");
  useEffect(() => {
    if (!asked) return;
    const project = params.get("projekt") || projectId;
    if (project) {
      dispatchMockup({ type: "project", projectId: project });
      restoring.current = { projectId: project, relPath: asked };
      mockupSession.open(project, asked);
    }
    clearSearch();
  }, [asked]); // eslint-disable-line react-hooks/exhaustive-deps

  const session = mockupSession.use((s) => s);
  useEffect(() => {
    const r = restoring.current;
    if (!r || !stagesOf || session.projectId !== r.projectId || session.relPath !== r.relPath || session.status !== "ready" || templates.length === 0) return;
    restoring.current = null;
    const stored = session.data;
    if (!stored) return;
    void designOf(r.projectId, stored).then((design) => {
      const restored = restoredFrom(stored, templates, stagesOf, design);
      if (restored) dispatchMockup({ type: "restore", restored });
    });
  }, [session, templates, stagesOf]);

  const key = data ? JSON.stringify(data) : "";
  const firstPass = useRef(true);
  useEffect(() => {
    if (firstPass.current) {
      firstPass.current = false;
      return;
    }
    if (!data || !projectId || restoring.current) return;
    const s = mockupSession.store.getState();
    if (s.projectId !== projectId || s.relPath !== relPath) mockupSession.open(projectId, relPath);
    if (JSON.stringify(mockupSession.store.getState().data) !== key) mockupSession.edit(data);
  }, [key, relPath, projectId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => void mockupSession.flush(), []);
}
