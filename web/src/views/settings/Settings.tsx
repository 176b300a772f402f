// The settings: nine sections under /einstellungen/<segment>, every change through one save
// function, and the maintenance actions beside the values they touch.
import "./settings.css";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { Navigate, NavLink, useParams, useSearchParams } from "react-router";
import { Button, Checkbox, Dialog, FactList, Notice, PageLayout, ProgressBar, SegmentedControl, SelectField, Slider } from "../../components";
import { isAppError, normalizeError, describeError, downloadFailureText } from "../../model/errors";
import { installDialogStore } from "../../store/installDialog";
import { useRootChoice } from "../onboarding/ChooseRoot";
import { TrademarksDialog } from "../programs/TrademarksDialog";
import {
  maintenanceActions,
  saveSettings,
  toastStore,
  uiStore,
  useCommand,
  useJobs,
  useSettings,
  useUpdate,
  type AppError,
  type AppImageMode,
  type Density,
  type MeasureColor,
  type Motion,
  type Settings as SettingsDoc,
  type SurroundTone,
  type Theme,
  type UpdateFrequency,
} from "../../store";
import { texts } from "../../texts";
import { formatBytes, formatDate, formatDateTime, formatRelativeDay } from "../../texts/format";
import { LICENSE_ROWS } from "./licenses";
import {
  calibrationLine,
  calibrationStatus,
  calibrationWidth,
  DEFAULT_PX_PER_MM,
  installFraction,
  RECENT_SHOWN,
  SECTIONS,
  sectionOf,
  versionLine,
  zoomIn,
  zoomOut,
  type Section,
} from "./model";

const t = texts.settings;
const INFO_STALE_MS = 60_000;
const FONTS = [
  { name: "Anybody", file: "/fonts/Anybody-OFL.txt" },
  { name: "Atkinson Hyperlegible Next", file: "/fonts/AtkinsonHyperlegibleNext-OFL.txt" },
  { name: "Martian Mono", file: "/fonts/MartianMono-OFL.txt" },
];

function Row({ label, help, children }: { label: string; help?: string; children: ReactNode }) {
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

function options<V extends string>(labels: Record<V, string>) {
  return (Object.keys(labels) as V[]).map((value) => ({ value, label: labels[value] }));
}

// The catalog's refresh is a download: its failure reads as every download failure does.
const errorText = (e: unknown) => downloadFailureText(normalizeError(e));

function Darstellung({ s }: { s: SettingsDoc }) {
  const zoom = s.ui.zoomPercent;
  return (
    <>
      <Row label={t.theme} help={t.themeHelp}>
        <SegmentedControl<Theme> label={t.theme} value={s.ui.theme} options={options(t.themes)} onChange={(theme) => void saveSettings({ ui: { theme } })} />
      </Row>
      <Row label={t.density} help={t.densityHelp}>
        <SegmentedControl<Density> label={t.density} value={s.ui.density} options={options(t.densities)} onChange={(density) => void saveSettings({ ui: { density } })} />
      </Row>
      <Row label={t.motion} help={t.motionHelp}>
        <SegmentedControl<Motion> label={t.motion} value={s.ui.motion} options={options(t.motions)} onChange={(motion) => void saveSettings({ ui: { motion } })} />
      </Row>
      <Row label={t.zoom} help={t.zoomHelp}>
        <div className="settings-inline">
          <Button small onClick={() => void saveSettings({ ui: { zoomPercent: zoomOut(zoom) } })}>
            {t.zoomOut}
          </Button>
          <Slider label={t.zoom} min={50} max={200} step={10} value={zoom} valueText={t.zoomValue(zoom)} onChange={(v) => void saveSettings({ ui: { zoomPercent: v } })} />
          <Button small onClick={() => void saveSettings({ ui: { zoomPercent: zoomIn(zoom) } })}>
            {t.zoomIn}
          </Button>
          <span className="data" data-testid="zoom-value">
            {t.zoomValue(zoom)}
          </span>
          <Button small variant="text" onClick={() => void saveSettings({ ui: { zoomPercent: 100 } })}>
            {t.zoomReset}
          </Button>
        </div>
      </Row>
    </>
  );
}

function Arbeitsflaeche({ s }: { s: SettingsDoc }) {
  const [width, setWidth] = useState(() => calibrationWidth(s.ui.calibrationPxPerMm));
  const surround = s.ui.surround;
  return (
    <>
      <Row label={t.surround} help={t.surroundHelp}>
        <div className="settings-stack">
          <span className="t-meta">{t.surroundPaper}</span>
          <SegmentedControl<SurroundTone> label={t.surroundPaper} value={surround.paper} options={options(t.surrounds)} onChange={(paper) => void saveSettings({ ui: { surround: { ...surround, paper } } })} />
          <span className="t-meta">{t.surroundInk}</span>
          <SegmentedControl<SurroundTone> label={t.surroundInk} value={surround.ink} options={options(t.surrounds)} onChange={(ink) => void saveSettings({ ui: { surround: { ...surround, ink } } })} />
        </div>
      </Row>
      <Row label={t.measureColor} help={t.measureHelp}>
        <SegmentedControl<MeasureColor> label={t.measureColor} value={s.ui.measureColor} options={options(t.measureColors)} onChange={(measureColor) => void saveSettings({ ui: { measureColor } })} />
      </Row>
      <Row label={t.calibrate} help={t.calibrateHelp}>
        <div className="settings-stack">
          <div className="settings-calib-bar" role="img" aria-label={calibrationLine(width)} style={{ width }}>
            {texts.common.hundredMm}
          </div>
          <Slider label={t.calibrateBar} min={200} max={600} step={1} value={Math.round(width)} valueText={calibrationLine(width)} onChange={setWidth} />
          <span className="data">{calibrationLine(width)}</span>
          <div className="settings-inline">
            <Button small data-testid="calib-save" onClick={() => void saveSettings({ ui: { calibrationPxPerMm: width / 100 } })}>
              {t.calibrateApply}
            </Button>
            <Button
              small
              variant="text"
              onClick={() => {
                setWidth(DEFAULT_PX_PER_MM * 100);
                void saveSettings({ ui: { calibrationPxPerMm: null } });
              }}
            >
              {t.calibrateReset}
            </Button>
          </div>
          <span className="t-meta" data-testid="calib-status">
            {calibrationStatus(s.ui.calibrationPxPerMm)}
          </span>
        </div>
      </Row>
    </>
  );
}

function Programme({ s }: { s: SettingsDoc }) {
  const info = useCommand("app_info", { staleTime: INFO_STALE_MS });
  const catalog = useCommand("catalog_status");
  const [refreshing, setRefreshing] = useState(false);
  const [rescanning, setRescanning] = useState(false);
  const c = catalog.data;
  const busy = refreshing || rescanning;
  return (
    <>
      <Row label={t.programsDir} help={t.programsDirHelp}>
        <div className="settings-inline">
          <span className="data">{s.programsDir}</span>
          <Button small onClick={() => void maintenanceActions.chooseDir("programsDir").catch(() => {})}>
            {t.change}
          </Button>
        </div>
      </Row>
      <Row label={t.catalog}>
        <div className="settings-stack">
          {c && (
            <FactList
              facts={[
                { label: t.catalogFacts.source, value: c.sourceUrl ?? texts.common.none },
                { label: t.catalogFacts.sequence, value: String(c.sequence) },
                { label: t.catalogFacts.origin, value: t.catalogOrigins[c.source] },
                { label: t.catalogFacts.lastCheck, value: c.lastCheckAt ? formatDateTime(c.lastCheckAt) : texts.common.none },
                { label: t.catalogFacts.validUntil, value: formatDate(c.expiresAt) },
              ]}
            />
          )}
          {c?.expired && (
            <Notice kind="warn" title={t.catalogExpired}>
              {t.catalogExpiredText}
            </Notice>
          )}
          {c?.lastError && (
            <Notice kind="warn" testId="catalog-check-failed" title={t.catalogCheckFailed(describeError(c.lastError).title)} />
          )}
          <div className="settings-inline">
            <Button
              small
              disabled={busy}
              onClick={() => {
                setRefreshing(true);
                maintenanceActions
                  .refreshCatalog()
                  .then(() => toastStore.getState().push({ kind: "info", text: t.catalogCurrent }))
                  .catch((e: unknown) => toastStore.getState().push({ kind: "error", text: errorText(e) }))
                  .finally(() => setRefreshing(false));
              }}
            >
              {t.catalogRefresh}
            </Button>
            <Button
              small
              disabled={busy}
              onClick={() => {
                setRescanning(true);
                maintenanceActions
                  .rescanPrograms()
                  .then(() => toastStore.getState().push({ kind: "info", text: t.rescanDone }))
                  .catch(() => {})
                  .finally(() => setRescanning(false));
              }}
            >
              {rescanning ? t.rescanRunning : t.rescan}
            </Button>
          </div>
        </div>
      </Row>
      <Row label={t.parallel}>
        <SegmentedControl<"1" | "2" | "3">
          label={t.parallel}
          value={String(s.downloads.maxParallel) as "1" | "2" | "3"}
          options={[1, 2, 3].map((n) => ({ value: String(n) as "1" | "2" | "3", label: String(n) }))}
          onChange={(v) => void saveSettings({ downloads: { maxParallel: Number(v) } })}
        />
      </Row>
      <Row label={t.keepCache} help={t.keepCacheHelp}>
        <Checkbox label={t.keepCache} checked={s.downloads.keepCache} onChange={(keepCache) => void saveSettings({ downloads: { keepCache } })} />
      </Row>
      {info.data?.os === "linux" && (
        <section className="settings-block" data-testid="linux-block">
          <h3 className="t-section">{t.linux}</h3>
          <SelectField
            label={t.appImage}
            value={s.linux.appImageMode}
            options={options(t.appImageModes)}
            onChange={(v) => void saveSettings({ linux: { appImageMode: v as AppImageMode } })}
          />
          <Checkbox label={t.graphicsCompat} checked={s.linux.graphicsCompat} onChange={(graphicsCompat) => void saveSettings({ linux: { graphicsCompat } })} />
        </section>
      )}
    </>
  );
}

function Bibliothek({ s }: { s: SettingsDoc }) {
  const root = useRootChoice();
  const [scanning, setScanning] = useState(false);
  const [name, setName] = useState(s.profile.displayName);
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
      <Row label={t.projectsDir}>
        <div className="settings-inline">
          <span className="data">{s.projectsDir}</span>
          <Button small onClick={() => void maintenanceActions.chooseDir("projectsDir").catch(() => {})}>
            {t.change}
          </Button>
        </div>
      </Row>
      <Row label={t.thumbnails} help={t.thumbnailsHelp}>
        <div className="settings-inline">
          <Button
            small
            disabled={scanning || !s.libraryRoot}
            data-testid="thumbnails-rebuild"
            onClick={() => {
              setScanning(true);
              maintenanceActions
                .rebuildThumbnails()
                .catch(() => {})
                .finally(() => setScanning(false));
            }}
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

function Profile() {
  const profiles = useCommand("print_profiles_list", { staleTime: INFO_STALE_MS });
  const c = t.profileColumns;
  return (
    <>
      <p>{t.profilesIntro}</p>
      <h3 className="t-section">{t.printProfiles}</h3>
      <table className="settings-table" data-testid="profiles-table">
        <thead>
          <tr>
            <th>{c.profile}</th>
            <th>{c.area}</th>
            <th>{c.safe}</th>
            <th>{c.target}</th>
            <th>{c.checked}</th>
          </tr>
        </thead>
        <tbody>
          {(profiles.data ?? []).map((p) => (
            <tr key={p.id}>
              <td>
                {p.title}
                {p.assumption && t.assumption}
              </td>
              <td className="data">{t.mm(p.printAreaMm.width, p.printAreaMm.height)}</td>
              <td className="data">{p.safeAreaMm ? t.mm(p.safeAreaMm.width, p.safeAreaMm.height) : texts.common.none}</td>
              <td className="data">{t.dpi(p.targetDpi)}</td>
              <td>{p.source.checkedAt ? formatDate(p.source.checkedAt) : t.open}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <h3 className="t-section">{t.socialGuides}</h3>
      <FactList facts={t.socialRows.map(([label, value]) => ({ label, value }))} />
      <p className="t-meta">{t.socialNote}</p>
      <Button small onClick={() => void maintenanceActions.reveal({ kind: "printProfiles" }).catch(() => {})}>
        {t.openProfiles}
      </Button>
    </>
  );
}

function Updates({ s }: { s: SettingsDoc }) {
  const info = useCommand("app_info", { staleTime: INFO_STALE_MS });
  const programs = useCommand("programs_list");
  const available = useUpdate((u) => u.available);
  const activeJobs = useJobs((j) => j.active.length);
  const [params, setParams] = useSearchParams();
  const [checking, setChecking] = useState(false);
  const [offline, setOffline] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<{ shown: boolean; fraction: number | null }>({ shown: false, fraction: null });
  const [installError, setInstallError] = useState<AppError | null>(null);
  const nowMs = Date.now();

  const check = () => {
    setChecking(true);
    maintenanceActions
      .checkUpdate()
      .then(() => setOffline(false))
      .catch(() => setOffline(true))
      .finally(() => setChecking(false));
  };
  const checkOnce = useRef(false);
  useEffect(() => {
    if (params.get("check") !== "1" || checkOnce.current) return;
    checkOnce.current = true;
    setParams(new URLSearchParams(), { replace: true });
    check();
  });

  // The button stays disabled until the call settles: a second press while the install runs
  // would only be refused as busy.
  const install = () => {
    setInstalling(true);
    setInstallError(null);
    let reached = false;
    maintenanceActions
      .installUpdate((m) => {
        if (m.type !== "progress") return;
        const fraction = installFraction(m.downloadedBytes, m.contentLength);
        reached = fraction === 1;
        setProgress({ shown: true, fraction });
      })
      .catch((e: unknown) => setInstallError(isAppError(e) ? e : normalizeError(e)))
      .finally(() => {
        setInstalling(false);
        if (!reached) setProgress({ shown: false, fraction: null });
      });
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

function Netzwerk({ s }: { s: SettingsDoc }) {
  const net = useCommand("network_info");
  const e = t.endpointColumns;
  const r = t.recentColumns;
  const nowMs = Date.now();
  const recent = (net.data?.recent ?? []).slice(0, RECENT_SHOWN);
  return (
    <>
      <p>{t.networkIntro}</p>
      <h3 className="t-section">{t.endpoints}</h3>
      <table className="settings-table" data-testid="network-table">
        <thead>
          <tr>
            <th>{e.purpose}</th>
            <th>{e.host}</th>
            <th>{e.when}</th>
            <th>{e.enabled}</th>
          </tr>
        </thead>
        <tbody>
          {(net.data?.endpoints ?? []).map((p, i) => (
            <tr key={i}>
              <td>{t.purposes[p.purpose]}</td>
              <td>
                <span className="data">{p.host}</span>
                <div className="t-meta data">{p.urlPattern}</div>
              </td>
              <td>{t.whens[p.when]}</td>
              <td>{p.enabled ? texts.common.yes : texts.common.no}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <Checkbox label={t.autoRefresh} checked={s.catalog.autoRefresh} onChange={(autoRefresh) => void saveSettings({ catalog: { autoRefresh } })} />
      <p>
        {t.telemetry}
        <strong>{t.telemetryOff}</strong>
      </p>
      <h3 className="t-section">{t.recent}</h3>
      {recent.length === 0 ? (
        <p className="t-meta">{t.noRecent}</p>
      ) : (
        <table className="settings-table" data-testid="recent-table">
          <thead>
            <tr>
              <th>{r.at}</th>
              <th>{r.host}</th>
              <th>{r.purpose}</th>
              <th>{r.status}</th>
              <th>{r.size}</th>
            </tr>
          </thead>
          <tbody>
            {recent.map((q, i) => (
              <tr key={i}>
                <td className="data">{formatDateTime(q.at)}</td>
                <td className="data">{q.host}</td>
                <td>{t.purposes[q.purpose]}</td>
                <td className="data">{q.status ?? t.networkError}</td>
                <td className="data">{formatBytes(q.bytes)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <span hidden>{nowMs}</span>
    </>
  );
}

function Kuerzel({ s }: { s: SettingsDoc }) {
  return (
    <>
      <p>{t.shortcutsIntro}</p>
      <Row label={t.singleKeys} help={t.singleKeysHelp}>
        <Checkbox label={t.singleKeys} checked={s.ui.singleKeyShortcuts} onChange={(singleKeyShortcuts) => void saveSettings({ ui: { singleKeyShortcuts } })} />
      </Row>
      <Button small data-testid="open-help-button" onClick={() => uiStore.getState().setHelpOpen(true)}>
        {t.showShortcuts}
      </Button>
    </>
  );
}

function FontLicense({ name, file }: { name: string; file: string }) {
  const [text, setText] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const show = () => {
    setOpen(true);
    fetch(file)
      .then((r) => (r.ok ? r.text() : Promise.reject(new Error(String(r.status)))))
      .then(setText, () => setText(t.ofl));
  };
  return (
    <tr>
      <td>{name}</td>
      <td>{t.ofl}</td>
      <td>
        <Button small variant="text" onClick={show}>
          {t.licenseText}
        </Button>
        <Dialog open={open} wide title={name} onClose={() => setOpen(false)} footer={<Button onClick={() => setOpen(false)}>{texts.common.close}</Button>}>
          <pre className="settings-notes">{text ?? texts.common.loading}</pre>
        </Dialog>
      </td>
    </tr>
  );
}

function Ueber() {
  const info = useCommand("app_info", { staleTime: INFO_STALE_MS });
  const [trademarks, setTrademarks] = useState(false);
  const a = info.data;
  const f = t.aboutFacts;
  return (
    <>
      {a && (
        <FactList
          facts={[
            { label: f.version, value: t.versionFact(a.appVersion, a.buildChannel) },
            { label: f.system, value: t.systemFact(a.osVersion, a.os, a.arch) },
            { label: f.dataDir, value: <span className="data">{a.dataDir}</span> },
            { label: f.logs, value: <span className="data">{a.logsDir}</span> },
          ]}
        />
      )}
      <div className="settings-inline">
        <Button small onClick={() => void maintenanceActions.reveal({ kind: "logs" }).catch(() => {})}>
          {texts.common.revealInFolder}
        </Button>
        <Button
          small
          onClick={() =>
            void maintenanceActions
              .exportDiagnostics()
              .then((file) => {
                if (file) toastStore.getState().push({ kind: "info", text: t.diagnosticsSaved(file.name) });
              })
              .catch(() => {})
          }
        >
          {t.diagnostics}
        </Button>
      </div>
      <p className="t-meta">{t.diagnosticsHelp}</p>
      <h3 className="t-section">{t.licenses}</h3>
      <table className="settings-table" data-testid="licenses-table">
        <tbody>
          {LICENSE_ROWS.map(([name, license]) => (
            <tr key={name}>
              <td>{name}</td>
              <td>{license}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <h3 className="t-section">{t.fonts}</h3>
      <table className="settings-table">
        <tbody>
          {FONTS.map((font) => (
            <FontLicense key={font.name} {...font} />
          ))}
        </tbody>
      </table>
      <div className="settings-inline">
        <Button small onClick={() => void maintenanceActions.openAppPage("sourceCode").catch(() => {})}>
          {t.sourceCode}
        </Button>
        <Button small onClick={() => void maintenanceActions.openAppPage("thirdParty").catch(() => {})}>
          {t.thirdParty}
        </Button>
        <Button small onClick={() => setTrademarks(true)}>
          {t.trademarks}
        </Button>
      </div>
      <TrademarksDialog open={trademarks} onClose={() => setTrademarks(false)} />
    </>
  );
}

function SectionBody({ section, s }: { section: Section; s: SettingsDoc }) {
  switch (section) {
    case "darstellung":
      return <Darstellung s={s} />;
    case "arbeitsflaeche":
      return <Arbeitsflaeche s={s} />;
    case "programme":
      return <Programme s={s} />;
    case "bibliothek":
      return <Bibliothek s={s} />;
    case "profile":
      return <Profile />;
    case "updates":
      return <Updates s={s} />;
    case "netzwerk":
      return <Netzwerk s={s} />;
    case "kuerzel":
      return <Kuerzel s={s} />;
    case "ueber":
      return <Ueber />;
  }
}

export default function Settings() {
  const params = useParams();
  const segment = (params["*"] ?? "").split("/")[0];
  const section = sectionOf(segment);
  const settings = useSettings();
  const navRef = useRef<HTMLElement>(null);
  // The frame mounts the view anew for every address; a section change by keyboard keeps the
  // focus on the navigation instead of dropping it to the page.
  useEffect(() => {
    if (document.activeElement === document.body || document.activeElement === null)
      navRef.current?.querySelector<HTMLElement>(".settings-nav-link.active")?.focus();
  }, [section]);
  if (!section) return <Navigate to="/einstellungen/darstellung" replace />;
  return (
    <PageLayout title={t.title} flush testId="screen-settings">
      <div className="settings-frame">
        <nav ref={navRef} className="settings-nav" aria-label={t.navLabel}>
          {SECTIONS.map((id) => (
            <NavLink key={id} to={`/einstellungen/${id}`} className="settings-nav-link" data-testid={`settings-nav-${id}`}>
              {t.sections[id]}
            </NavLink>
          ))}
        </nav>
        <div className="settings-content">
          <h2 className="t-title">{t.sections[section]}</h2>
          {settings.isPending ? <p role="status">{texts.common.loading}</p> : settings.data ? <SectionBody section={section} s={settings.data} /> : null}
        </div>
      </div>
    </PageLayout>
  );
}
