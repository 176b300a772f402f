// The page of one program, "/programme/<id>": head with its main action, and the overview, setup
// and history tabs.
import { ArrowLeft } from "lucide-react";
import { useEffect, useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { Button, EmptyState, FitText, IconButton, MeasureStrip, MoreMenu, type MoreMenuEntry, PageLayout, Tabs, Tip } from "../../components";
import { isMacPlatform, matchesCombo } from "../../model";
import { type InstallationView, programActions, type ProgramView, useMainAction } from "../../store";
import { formatDownloadSize, texts } from "../../texts";
import { useProgramRows } from "./Board";
import { factVersion, type DetailTab, tabOf, tabParam, targetFolder } from "./detailModel";
import { HistoryTab } from "./HistoryTab";
import { Overview } from "./Overview";
import { RemoveDialog } from "./RemoveDialog";
import { runRowAction } from "../../store/rowActions";
import { actionLabel, type ProgramRow, roleLabel } from "../../model/programRows";
import { StatusBadge } from "./RowParts";
import { SetupTab } from "./SetupTab";

const MAC = isMacPlatform();
const t = texts.programs;

export function Detail() {
  const { id = "" } = useParams();
  const navigate = useNavigate();
  const { rows, pending } = useProgramRows();
  const row = rows?.find((r) => r.program.id === id) ?? null;

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !matchesCombo(event, "alt+left", MAC)) return;
      event.preventDefault();
      navigate("/programme");
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [navigate]);

  if (pending) return <PageLayout title={t.title} testId="screen-program-detail" busy />;
  if (!row)
    return (
      <PageLayout title={t.title} testId="screen-program-detail">
        <EmptyState actions={<Button onClick={() => navigate("/programme")}>{t.detail.backToList}</Button>}>{t.detail.missing}</EmptyState>
      </PageLayout>
    );
  return <DetailPage row={row} />;
}

function setupShowsBar(program: ProgramView): boolean {
  return program.installations.length > 0 && (program.setup?.scopes.length ?? 0) > 0;
}

function DetailPage({ row }: { row: ProgramRow }) {
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const tab = tabOf(params.get("tab"));
  const { program, state } = row;
  const installation = state.installation;
  const [removeOpen, setRemoveOpen] = useState(false);
  const removing = state.status === "removing";

  // The setup tab's output bar holds the main action while it is shown.
  const barHolds = tab === "setup" && setupShowsBar(program);
  useMainAction(barHolds ? null : () => runRowAction(row));

  const open = (page: "homepage" | "releaseNotes" | "license") => () => void programActions.openProgramPage(program.id, page).catch(() => {});
  const entries: MoreMenuEntry[] = [
    ...(installation
      ? [{ id: "reveal", label: t.detail.revealInstallation, onSelect: () => void programActions.revealInstallation(installation.id).catch(() => {}) }]
      : []),
    { id: "homepage", label: t.detail.homepage, onSelect: open("homepage") },
    { id: "releaseNotes", label: t.detail.releaseNotes, onSelect: open("releaseNotes") },
    { id: "license", label: t.detail.licenseText, onSelect: open("license") },
    ...(installation
      ? [{ id: "remove", label: installation.managedByPlovan ? t.detail.uninstall : t.detail.forget, separatorBefore: true, onSelect: () => setRemoveOpen(true) }]
      : []),
  ];

  const choose = (next: string) => setParams(tabParam(next as DetailTab));
  return (
    <PageLayout
      title={t.title}
      testId="screen-program-detail"
      context={t.detail.context(program.name)}
      tools={
        <>
          <Button variant="action" combo={barHolds ? undefined : "mod+enter"} data-testid="detail-action" disabled={removing} onClick={() => runRowAction(row)}>
            {actionLabel(state.action)}
          </Button>
          <MoreMenu entries={entries} />
        </>
      }
    >
      <div className="program-detail">
        <IconButton icon={ArrowLeft} label={t.detail.backToList} combo="alt+left" onClick={() => navigate("/programme")} />
        <div className="program-detail-name">
          <FitText text={program.name.toUpperCase()} size={120} min={40} max={150} snap label={program.name} />
        </div>
        <div className="program-detail-role">
          <span className="t-meta">{roleLabel(program)}</span>
          <StatusBadge state={state} />
        </div>
        <Facts program={program} row={row} installation={installation} />
        <Tabs
          label={t.detail.tabsLabel}
          value={tab}
          onChange={choose}
          tabs={[
            { id: "overview", label: t.detail.tabs.overview, content: <Overview program={program} /> },
            { id: "setup", label: t.detail.tabs.setup, content: <SetupTab row={row} /> },
            { id: "history", label: t.detail.tabs.history, content: <HistoryTab program={program} /> },
          ]}
        />
      </div>
      {installation && <RemoveDialog open={removeOpen} onClose={() => setRemoveOpen(false)} program={program} installation={installation} />}
    </PageLayout>
  );
}

function Facts({ program, row, installation }: { program: ProgramView; row: ProgramRow; installation: InstallationView | null }) {
  const d = t.detail;
  const size = program.latest?.downloadSize;
  return (
    <MeasureStrip
      groupLabel={d.facts}
      items={[
        { label: d.factVersion, value: factVersion(program, row.state) },
        { label: d.factSize, value: formatDownloadSize(size ?? 0) ?? "—" },
        { label: d.factLicense, value: program.license?.spdx ?? "—" },
        { label: d.factChecksum, value: installation?.verified ? d.checksumVerified : "—" },
        ...(installation
          ? [
              {
                label: d.factTarget,
                newLine: true,
                value: (
                  <Tip label={installation.location}>
                    <span data-testid="detail-target" tabIndex={0}>
                      {targetFolder(installation.location)}
                    </span>
                  </Tip>
                ),
              },
            ]
          : []),
      ]}
    />
  );
}
