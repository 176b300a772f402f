// The updates section: the application's own version with its check and install, how often it
// looks, and the programs that have a newer version.
import { useEffect, useReducer, useRef } from "react";
import { useSearchParams } from "react-router";
import { useClearSearchHere } from "../../hooks/useNavigateFromHere";
import { Button, Notice, ProgressBar, SegmentedControl } from "../../components";
import { isAppError, normalizeError } from "../../model/errors";
import { maintenanceActions, saveSettings, useCommand, useJobs, useUpdate, type Settings as SettingsDoc, type UpdateFrequency } from "../../store";
import { installDialogStore } from "../../store/installDialog";
import { texts } from "../../texts";
import { formatRelativeDay } from "../../texts/format";
import { installFraction, versionLine } from "./model";
import { INFO_STALE_MS, options, Row } from "./parts";
import { INITIAL_UPDATE, updateReducer } from "./updateSession";

const t = texts.settings;

export function Updates({ s }: { s: SettingsDoc }) {
  const info = useCommand("app_info", { staleTime: INFO_STALE_MS });
  const programs = useCommand("programs_list");
  const available = useUpdate((u) => u.available);
  const activeJobs = useJobs((j) => j.active.length);
  const [params] = useSearchParams();
  const clearSearch = useClearSearchHere();
  const [session, dispatch] = useReducer(updateReducer, INITIAL_UPDATE);
  const { checking, offline, installing, progress, installError } = session;
  const nowMs = Date.now();

  const check = () => {
    dispatch({ type: "checkStarted" });
    maintenanceActions.checkUpdate().then(
      () => dispatch({ type: "checkSettled", ok: true }),
      () => dispatch({ type: "checkSettled", ok: false }),
    );
  };
  const checkOnce = useRef(false);
  useEffect(() => {
    if (params.get("check") !== "1" || checkOnce.current) return;
    checkOnce.current = true;
    clearSearch();
    check();
  });

  // The button stays disabled until the call settles: a second press while the install runs
  // would only be refused as busy.
  const install = () => {
    dispatch({ type: "installStarted" });
    maintenanceActions
      .installUpdate((m) => {
        if (m.type === "progress") dispatch({ type: "installProgress", fraction: installFraction(m.downloadedBytes, m.contentLength) });
      })
      .then(
        () => dispatch({ type: "installSettled", error: null }),
        (e: unknown) => dispatch({ type: "installSettled", error: isAppError(e) ? e : normalizeError(e) }),
      );
  };

  const updatable = (programs.data?.programs ?? []).filter((p) => p.updateAvailable && p.latest);
  return (
    <>
      <p className="data" data-testid="app-version-line">
        {versionLine({
          availableVersion: available?.version ?? null,
          lastCheckAt: s.updates.lastCheckAt,
          appVersion: info.data?.appVersion ?? null,
          relative: (iso) => formatRelativeDay(iso, nowMs),
        })}
      </p>
      <div className="settings-inline">
        <Button small disabled={checking} data-testid="update-check" onClick={check}>
          {checking ? t.checking : t.check}
        </Button>
        {s.updates.lastCheckAt && <span className="t-meta">{t.lastChecked(formatRelativeDay(s.updates.lastCheckAt, nowMs))}</span>}
      </div>
      {offline && <Notice kind="warn" title={t.offline} />}
      {available?.version && (
        <section className="settings-block" data-testid="update-available">
          <h3 className="t-section">{t.whatsNew}</h3>
          <pre className="settings-notes">{available.notes ?? ""}</pre>
          {progress.shown && (
            <div className="settings-inline">
              <ProgressBar label={t.downloading} value={progress.fraction} />
              {progress.fraction !== null && <span className="data">{texts.settings.zoomValue(Math.round(progress.fraction * 100))}</span>}
            </div>
          )}
          {activeJobs > 0 && <p className="t-meta">{t.restartAfter(activeJobs)}</p>}
          <Button variant="primary" disabled={installing} data-testid="update-install" onClick={install}>
            {activeJobs > 0 ? t.installLater : t.installNow}
          </Button>
          {installError?.kind === "signatureInvalid" && <Notice kind="error" testId="update-signature-error" title={t.signatureError} />}
          {installError && installError.kind !== "signatureInvalid" && (
            <Notice
              kind="warn"
              title={t.cannotInstall}
              actions={
                <Button small onClick={() => void maintenanceActions.openAppPage("downloads").catch(() => {})}>
                  {t.toWebsite}
                </Button>
              }
            />
          )}
        </section>
      )}
      <Row label={t.autoCheck} help={t.autoCheckHelp}>
        <SegmentedControl<UpdateFrequency> label={t.autoCheck} value={s.updates.frequency} options={options(t.frequencies)} onChange={(frequency) => void saveSettings({ updates: { frequency } })} />
      </Row>
      <h3 className="t-section">{t.programUpdates}</h3>
      {updatable.length === 0 ? (
        <p className="t-meta">{t.allCurrent}</p>
      ) : (
        <>
          <ul className="settings-list">
            {updatable.map((p) => (
              <li key={p.id} className="settings-inline">
                <span>{p.name}</span>
                <span className="data">{t.versionStep(p.installations.find((i) => i.kind === "plovan")?.version ?? texts.common.none, p.latest!.version)}</span>
                <Button small onClick={() => installDialogStore.getState().open({ programId: p.id, version: p.latest!.version })}>
                  {t.update}
                </Button>
              </li>
            ))}
          </ul>
          <Button
            small
            data-testid="update-all"
            onClick={() => installDialogStore.getState().openQueue(updatable.map((p) => ({ programId: p.id, version: p.latest!.version })))}
          >
            {t.updateAll}
          </Button>
        </>
      )}
    </>
  );
}
