// The output bar's summary and state, and the dialog that confirms an export despite errors.
import { Button, Dialog, OutputBar, type OutputState, type SummaryItem } from "../../components";
import { describeError } from "../../model/errors";
import { texts } from "../../texts";
import { formatBytes, formatFixed } from "../../texts/format";
import { STAGES, type Destination } from "./session";
import type { PrintCheckModel } from "./usePrintCheck";

const t = texts.print.view;
const mm1 = (x: number) => formatFixed(x, 1);

export function ForceDialog({ open, errors, onCancel, onConfirm }: { open: boolean; errors: number; onCancel: () => void; onConfirm: () => void }) {
  return (
    <Dialog
      open={open}
      title={t.forceTitle}
      onClose={onCancel}
      testId="print-force-dialog"
      footer={
        <>
          <Button onClick={onCancel}>{texts.common.cancel}</Button>
          <Button variant="danger" onClick={onConfirm}>
            {t.forceConfirm}
          </Button>
        </>
      }
    >
      <p>{t.forceText(errors)}</p>
    </Dialog>
  );
}

// Where the file will go, named before the export, since "Ziel" sits in a closed section.
export function destinationText(d: Destination, projects: readonly { id: string; name: string }[]): string {
  switch (d.kind) {
    case "project": {
      const name = projects.find((p) => p.id === d.projectId)?.name;
      return name ? t.destProject(name) : texts.common.none;
    }
    case "library":
      return t.destLibrary;
    case "besideSource":
      return t.destBeside;
    case "dialog":
      return t.destDialog;
  }
}

function summaryItems(m: PrintCheckModel): SummaryItem[] {
  const { report, out } = m;
  const destination = { label: t.summaryDestination, value: destinationText(m.s.options.destination, m.projectList) };
  if (!report) return [{ label: t.summaryFormat, value: texts.common.none }, destination];
  const trimmedW = m.motif?.width || 1;
  // Without a measured motif the height is unknown; a 0 would read as a real size.
  const size = out.outH > 0 ? t.pixels(String(out.outW), String(out.outH)) : texts.common.none;
  return [
    { label: t.summaryFormat, value: "PNG" },
    { label: t.summarySize, value: size },
    ...(m.printsSmaller ? [{ label: t.summaryWidth, value: `${mm1(m.printedWidthMm)} mm` }] : []),
    { label: t.summaryResolution, value: "300 dpi" },
    { label: t.summaryColor, value: m.s.options.colorProfile === "adobeRgb" ? "Adobe RGB" : "sRGB" },
    {
      label: t.summaryBytes,
      value: t.approxBytes(formatBytes(Math.round(report.file.fileBytes * Math.min(1.5, Math.max(0.2, (out.outW / trimmedW) ** 2))))),
    },
    destination,
  ];
}

function openErrorRow(m: PrintCheckModel, id: string) {
  m.dispatch({ type: "expand", id });
  requestAnimationFrame(() => {
    const head = document.querySelector<HTMLElement>(`[data-row-head="${id}"]`);
    head?.scrollIntoView({ block: "nearest" });
    head?.focus();
  });
}

function outputState(m: PrintCheckModel): OutputState {
  const { s, dispatch, summary } = m;
  const e = s.exportState;
  if (e.kind === "running") return { kind: "running", label: t.exporting, progress: e.stage / STAGES.length };
  if (e.kind === "done") {
    const o = e.result.output;
    return {
      kind: "done",
      message: t.savedAt(o.displayPath, mm1(e.result.report.placement.plannedWidthMm)),
      announce: t.announceSaved(o.name),
      actions: (
        <>
          <Button onClick={() => m.reveal(o.id)}>{t.reveal}</Button>
          <Button onClick={m.openProvider}>{t.openShirtigo}</Button>
        </>
      ),
    };
  }
  if (e.kind === "error")
    return {
      kind: "error",
      message: t.exportFailed(describeError(e.error).text),
      announce: t.announceFailed,
      actions: <Button onClick={() => dispatch({ type: "exportAgain" })}>{t.exportAgain}</Button>,
    };
  if (m.phase === "noFile") return { kind: "blocked", label: t.exportAction, reason: t.needFile, onJump: m.pick };
  if (m.phase === "failed") return { kind: "blocked", label: t.exportAction, reason: t.needOtherFile, onJump: m.pick };
  if (m.phase === "measuring") return { kind: "blocked", label: t.exportAction, reason: t.checking, onJump: () => {} };
  const firstError = m.checks.find((c) => c.state === "error");
  if (summary.errors > 0 && firstError)
    return {
      kind: "blocked",
      label: t.exportAction,
      reason: summary.errors === 1 ? t.fixFirst(firstError.title) : t.fixFirstMany(summary.errors, firstError.title),
      onJump: () => openErrorRow(m, firstError.id),
      forceLabel: t.forceLabel,
      onForce: () => dispatch({ type: "force", open: true }),
    };
  return { kind: "ready", label: t.exportAction, onRun: m.runExport };
}

export function PrintOutput({ m }: { m: PrintCheckModel }) {
  return <OutputBar target={t.target} summary={summaryItems(m)} state={outputState(m)} testId="print-output" />;
}
