// The print check: one image placed to scale on a print area, the core's report folded into rows,
// and an export guarded against files with errors. The session lives in usePrintCheck; the parts
// here only lay it out.
import "./print.css";
import { SelectField, StageLayout } from "../../components";
import { texts } from "../../texts";
import { formatFixed } from "../../texts/format";
import { ExportSettings } from "./ExportSettings";
import { PreviewPane, surroundOf } from "./PreviewPane";
import { ForceDialog, PrintOutput } from "./PrintOutput";
import { PrintVerdict, ReportList } from "./ReportList";
import { GarmentSection, SizeSection } from "./SizeSection";
import { usePrintCheck, type PrintCheckModel } from "./usePrintCheck";

export { ForceDialog } from "./PrintOutput";
export { pickHandedOver } from "./usePrintCheck";

const t = texts.print.view;
const mm0 = (x: number) => formatFixed(x, 0);

function Inspector({ m }: { m: PrintCheckModel }) {
  const announce = m.phase === "done" ? t.announceDone(m.summary.warnings, m.summary.errors) : m.phase === "failed" ? t.verdictFailed : "";
  return (
    <div className="print-inspector">
      <PrintVerdict m={m} />
      <div className="visually-hidden" aria-live="polite">
        {announce}
      </div>
      {m.ready && m.profile && (
        <>
          <GarmentSection m={m} />
          <SizeSection m={m} profile={m.profile} />
          <ExportSettings m={m} />
          {m.profile.assumption && <p className="t-meta">{t.assumption}</p>}
          <ReportList m={m} />
        </>
      )}
    </div>
  );
}

function FileChip({ m }: { m: PrintCheckModel }) {
  const file = m.s.file;
  if (!file) return null;
  return (
    <span className="print-file-chip">
      <span className="print-file-name">{file.name}</span>
      {m.report ? t.filePixels(String(m.report.file.widthPx), String(m.report.file.heightPx)) : ""}
      <button type="button" className="print-file-remove" aria-label={t.removeFile(file.name)} onClick={() => m.dispatch({ type: "removeFile" })}>
        ×
      </button>
    </span>
  );
}

function ProfileSelect({ m }: { m: PrintCheckModel }) {
  if (m.profileList.length === 0) return null;
  return (
    <SelectField
      bare
      label={t.profileLabel}
      value={m.profile?.id ?? ""}
      onChange={(id) => m.dispatch({ type: "chooseProfile", id, defaultWidthMm: m.profileList.find((p) => p.id === id)?.defaultWidthMm ?? null })}
      options={m.profileList.map((p) => ({ value: p.id, label: t.profileOption(p.title, mm0(p.printAreaMm.width), mm0(p.printAreaMm.height)) }))}
    />
  );
}

export default function PrintCheck() {
  const m = usePrintCheck();
  return (
    <>
      <StageLayout
        title={t.title}
        testId="screen-print"
        surround={t.surroundWords[surroundOf(m.ui)] as "hell" | "mittel" | "dunkel"}
        tools={<ProfileSelect m={m} />}
        context={m.s.file ? <FileChip m={m} /> : undefined}
        preview={<PreviewPane m={m} />}
        previewNote={t.screenHint}
        inspector={<Inspector m={m} />}
        output={<PrintOutput m={m} />}
      />
      <ForceDialog
        open={m.s.forceOpen}
        errors={m.summary.errors}
        onCancel={() => m.dispatch({ type: "force", open: false })}
        onConfirm={() => {
          m.dispatch({ type: "force", open: false });
          m.runExport();
        }}
      />
    </>
  );
}
