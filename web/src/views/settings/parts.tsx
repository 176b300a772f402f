// The pieces every settings section is built of: a labelled row, a folder with its change, the
// options of a choice, and the text of a failed download.
import type { ReactNode } from "react";
import { Button } from "../../components";
import { downloadFailureText, normalizeError } from "../../model/errors";
import { maintenanceActions, type SettingsDir } from "../../store";
import { texts } from "../../texts";

export const INFO_STALE_MS = 60_000;

export function Row({ label, help, children }: { label: string; help?: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-label t-label">{label}</div>
      <div className="settings-row-control">
        {children}
        {help && <p className="t-meta settings-help">{help}</p>}
      </div>
    </div>
  );
}

export function options<V extends string>(labels: Record<V, string>) {
  return (Object.keys(labels) as V[]).map((value) => ({ value, label: labels[value] }));
}

// The catalog's refresh is a download: its failure reads as every download failure does.
export const errorText = (e: unknown) => downloadFailureText(normalizeError(e));

// A folder the program keeps its things in, with the button that has the user choose another.
// `fixed`: the folder follows from another setting, so choosing one here would change nothing.
export function FolderRow({ label, help, path, which, fixed }: { label: string; help?: string; path: string; which: SettingsDir; fixed?: boolean }) {
  return (
    <Row label={label} help={help}>
      <div className="settings-inline">
        <span className="data" data-testid={`folder-${which}`}>{path}</span>
        {!fixed && (
          <Button small onClick={() => void maintenanceActions.chooseDir(which).catch(() => {})}>
            {texts.settings.change}
          </Button>
        )}
      </div>
    </Row>
  );
}
