// The mockup view's output bar and its export: one PNG per chosen garment colour into the
// project's "Mockups" folder.
import { useNavigate } from "react-router";
import { Button, OutputBar, type OutputState, type SummaryItem } from "../../components";
import { droppedFilesStore, imageActions, type GarmentColor, type MockupTemplate } from "../../store";
import { texts } from "../../texts";
import { exportName, OUTPUT_SIZES, type SizeKey } from "./model";
import { MockupEngineError, type RenderInput } from "./plan";
import type { MockupRenderer } from "./renderer";
import { dispatchMockup, mockupViewStore, type ExportState } from "./store";
import { failureText } from "./useMockupPreview";

const t = texts.mockup;

export async function runMockupExport(
  colorIds: readonly string[],
  renderer: MockupRenderer | null,
  input: (g: GarmentColor | undefined) => RenderInput | null,
  offered: readonly GarmentColor[],
  template: MockupTemplate | null,
  designName: string | null,
  projectId: string,
): Promise<void> {
  dispatchMockup({ type: "exportStart", total: colorIds.length });
  const generation = mockupViewStore.getState().exportGeneration;
  const step = (state: ExportState) => dispatchMockup({ type: "exportStep", generation, state });
  const files = [];
  try {
    for (const [i, id] of colorIds.entries()) {
      const inp = input(offered.find((g) => g.id === id));
      if (!renderer || !inp || !template) throw new MockupEngineError("invalid-input", "No render input");
      const blob = await renderer.toBlob(inp, "image/png");
      const saved = await imageActions.save(new Uint8Array(await blob.arrayBuffer()), {
        fileName: exportName(designName, template, id),
        format: "png",
        destination: { kind: "project", projectId, folder: "Mockups" },
      });
      if (saved) files.push(saved);
      step({ kind: "running", done: i + 1, total: colorIds.length });
    }
    step({ kind: "done", files });
    imageActions.savedAll();
  } catch (e) {
    step({ kind: "error", message: failureText(e) });
  }
}

export interface MockupOutputProps {
  exportState: ExportState;
  colorCount: number;
  sizeKey: SizeKey;
  hasDesign: boolean;
  hasProject: boolean;
  onRun: () => void;
  onPick: () => void;
}

export function MockupOutput(p: MockupOutputProps) {
  const navigate = useNavigate();
  const size = OUTPUT_SIZES[p.sizeKey];
  const summary: SummaryItem[] = [
    { label: t.target, value: t.images(p.colorCount) },
    { label: t.fileType, value: "PNG" },
    { label: t.outputSize, value: t.sizeSummary(size.width, size.height, t.sizes[p.sizeKey].name) },
  ];
  const idle = () => dispatchMockup({ type: "idle" });
  const state = ((): OutputState => {
    const s = p.exportState;
    if (s.kind === "running") return { kind: "running", label: t.exporting, progress: s.total > 0 ? s.done / s.total : null };
    if (s.kind === "done") {
      const first = s.files[0];
      const folder = first ? first.displayPath.replace(/[\\/][^\\/]*$/, "") : "";
      return {
        kind: "done",
        message: t.saved(s.files.length, folder),
        announce: t.announceSaved(s.files.length),
        actions: first ? (
          <>
            <Button onClick={() => void imageActions.reveal(first.id).catch(() => {})}>{texts.common.revealInFolder}</Button>
            <Button
              onClick={() => {
                droppedFilesStore.getState().push([first]);
                navigate("/social");
              }}
            >
              {t.toSocial}
            </Button>
          </>
        ) : null,
      };
    }
    if (s.kind === "error") return { kind: "error", message: t.exportFailed(s.message), announce: t.exportFailed(s.message), actions: <Button onClick={idle}>{t.exportAgain}</Button> };
    if (!p.hasDesign) return { kind: "blocked", label: t.exportAction, reason: t.needMotif, onJump: p.onPick };
    if (p.colorCount === 0) return { kind: "blocked", label: t.exportAction, reason: t.needColor, onJump: () => {} };
    if (p.hasProject) return { kind: "ready", label: t.exportAction, onRun: p.onRun };
    return { kind: "blocked", label: t.exportAction, reason: t.needProject, onJump: () => navigate("/start?neu=1") };
  })();
  return <OutputBar target={t.target} summary={summary} state={state} testId="mockup-output" />;
}
