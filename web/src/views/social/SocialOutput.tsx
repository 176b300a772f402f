// The social view's output bar: what the export writes and where the export stands.
import { Button } from "../../components";
import { imageActions, type SocialTemplate } from "../../store";
import { texts } from "../../texts";
import { OutputBar, type OutputState, type SummaryItem } from "../../components";
import type { ExportState } from "./store";

const t = texts.social;

export function socialSummary(shown: readonly SocialTemplate[], formatOf: (tpl: SocialTemplate) => "png" | "jpeg"): SummaryItem[] {
  if (shown.length === 0) return [{ label: t.target, value: texts.common.none }];
  return [
    ...shown.map((tpl) => ({
      label: t.formatNames[tpl.format],
      value: t.summaryType(formatOf(tpl) === "png" ? "PNG" : "JPG", tpl.size.width, tpl.size.height),
    })),
    { label: t.colorSpace, value: "sRGB" },
  ];
}

export interface SocialOutputProps {
  shown: readonly SocialTemplate[];
  formatOf: (tpl: SocialTemplate) => "png" | "jpeg";
  exportState: ExportState;
  all: boolean;
  hasProject: boolean;
  onRun: () => void;
  onIdle: () => void;
  onNeedProject: () => void;
}

function outputState(p: SocialOutputProps): OutputState {
  const s = p.exportState;
  const label = p.all ? t.exportAllAction : t.exportAction;
  if (s.kind === "running") return { kind: "running", label: t.exporting, progress: s.total > 0 ? s.done / s.total : null };
  if (s.kind === "done") {
    const first = s.files[0];
    return {
      kind: "done",
      message: (
        <>
          <span>{t.filesSaved(s.files.length)}</span> <span className="t-meta social-files">{s.files.map((f) => f.name).join(" · ")}</span>
        </>
      ),
      announce: t.filesSaved(s.files.length),
      actions: first ? <Button onClick={() => void imageActions.reveal(first.id).catch(() => {})}>{texts.common.revealInFolder}</Button> : null,
    };
  }
  if (s.kind === "error")
    return { kind: "error", message: t.exportFailed(s.message), announce: t.exportFailed(s.message), actions: <Button onClick={p.onIdle}>{t.exportAgain}</Button> };
  if (p.shown.length === 0)
    return { kind: "blocked", label, reason: t.needTemplate, onJump: () => document.querySelector<HTMLElement>(".social-template")?.focus() };
  if (p.hasProject) return { kind: "ready", label, onRun: p.onRun };
  return { kind: "blocked", label, reason: t.needProject, onJump: p.onNeedProject };
}

export function SocialOutput(p: SocialOutputProps) {
  return <OutputBar target={t.target} summary={socialSummary(p.shown, p.formatOf)} state={outputState(p)} testId="social-output" />;
}
