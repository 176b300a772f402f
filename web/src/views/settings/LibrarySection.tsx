// The library section: the shared folder, the projects' folder, the thumbnails and the name the
// collective sees.
import { useState } from "react";
import { Button } from "../../components";
import { useBusy } from "../../hooks/useBusy";
import { maintenanceActions, saveSettings, toastStore, type Settings as SettingsDoc } from "../../store";
import { texts } from "../../texts";
import { useRootChoice } from "../onboarding/ChooseRoot";
import { projectsFolderShown } from "./model";
import { FolderRow, Row } from "./parts";

const t = texts.settings;

export function Bibliothek({ s }: { s: SettingsDoc }) {
  const root = useRootChoice();
  const [scanning, scan] = useBusy();
  const [name, setName] = useState(s.profile.displayName);
  const projects = projectsFolderShown(s);
  return (
    <>
      <Row label={t.libraryRoot} help={t.libraryRootHelp}>
        <div className="settings-inline">
          <span className="data">{s.libraryRoot ?? t.noRoot}</span>
          <Button small disabled={root.busy} onClick={() => void root.start()}>
            {s.libraryRoot ? t.switchRoot : t.chooseRoot}
          </Button>
        </div>
        {root.dialog}
      </Row>
      <FolderRow label={t.projectsDir} path={projects.path} which="projectsDir" fixed={projects.fromRoot} help={projects.fromRoot ? t.projectsInRoot : undefined} />
      <Row label={t.thumbnails} help={t.thumbnailsHelp}>
        <div className="settings-inline">
          <Button
            small
            disabled={scanning || !s.libraryRoot}
            data-testid="thumbnails-rebuild"
            onClick={() => scan(() => maintenanceActions.rebuildThumbnails())}
          >
            {scanning ? t.thumbnailsRunning : t.thumbnailsRebuild}
          </Button>
          <Button
            small
            onClick={() =>
              void maintenanceActions
                .clearThumbnails()
                .then(() => toastStore.getState().push({ kind: "info", text: t.thumbnailsCleared }))
                .catch(() => {})
            }
          >
            {t.thumbnailsClear}
          </Button>
        </div>
      </Row>
      <Row label={t.displayName} help={t.displayNameHelp}>
        <input
          className="settings-text"
          value={name}
          maxLength={60}
          aria-label={t.displayName}
          onChange={(e) => setName(e.target.value)}
          onBlur={() => {
            if (name !== s.profile.displayName) void saveSettings({ profile: { displayName: name } });
          }}
        />
      </Row>
      <p className="t-meta">{t.packHint}</p>
    </>
  );
}
