// The home screen: projects, programs, the shared folder and the file templates, with the two
// global actions "Neues Projekt" and "Datei öffnen".
import "./start.css";
import { useEffect, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { useClearSearchHere } from "../../hooks/useNavigateFromHere";
import { Button, PageLayout } from "../../components";
import { useRootChoice } from "../onboarding/ChooseRoot";
import { droppedFilesStore, requestOpenFile, startActions, toastStore, useCommand, useOpenFileRequest, useSettings } from "../../store";
import { texts } from "../../texts";
import { bannerFigures } from "./model";
import { NewProjectDialog } from "./NewProjectDialog";
import { ProjectsPanel } from "./ProjectsPanel";
import { FolderPanel, ProgramsPanel } from "./SidePanels";
import { TemplateStrip } from "./Templates";

const t = texts.start;

export default function Start() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const clearSearch = useClearSearchHere();
  const settings = useSettings();
  const status = useCommand("library_status");
  const root = useRootChoice();
  const [dialogOpen, setDialogOpen] = useState(false);
  const neuHandled = useRef(false);

  useEffect(() => {
    if (params.get("neu") !== "1" || neuHandled.current) return;
    neuHandled.current = true;
    setDialogOpen(true);
    clearSearch();
  }, [params, clearSearch]);

  useOpenFileRequest(() =>
    startActions
      .pickAny()
      .then((handles) => {
        if (handles.length === 0) return;
        droppedFilesStore.getState().push(handles);
        navigate("/druck");
      })
      .catch(() => toastStore.getState().push({ kind: "error", text: t.openFailed })),
  );

  const onboarding = settings.data?.onboarding;
  const banner = onboarding && (onboarding.status === "inProgress" || onboarding.status === "skipped") ? bannerFigures(onboarding.step) : null;
  const chooseRoot = () => void root.start();
  return (
    <PageLayout
      title={t.title}
      testId="screen-start"
      tools={
        <>
          <Button combo="mod+n" data-testid="new-project" onClick={() => setDialogOpen(true)}>
            {t.newProject}
          </Button>
          <Button combo="mod+o" data-testid="open-file" onClick={requestOpenFile}>
            {t.openFile}
          </Button>
        </>
      }
    >
      {banner && (
        <div className="start-banner" data-testid="onboarding-banner">
          <span>{t.banner(banner.percent, banner.minutes)}</span>
          <Button small onClick={() => navigate("/erststart")}>
            {t.resume}
          </Button>
        </div>
      )}
      <div className="start-grid">
        <ProjectsPanel onNew={() => setDialogOpen(true)} chooseRoot={chooseRoot} />
        <div className="start-side">
          <ProgramsPanel />
          <FolderPanel chooseRoot={chooseRoot} />
        </div>
        <TemplateStrip onNewProject={() => setDialogOpen(true)} />
      </div>
      <NewProjectDialog open={dialogOpen} onClose={() => setDialogOpen(false)} collections={status.data?.collections ?? []} />
      {root.dialog}
    </PageLayout>
  );
}
