// The programs section: where programs go, the catalog with its refresh, the downloads, and on
// Linux how program images are run.
import { Button, Checkbox, FactList, Notice, SegmentedControl, SelectField } from "../../components";
import { useBusy } from "../../hooks/useBusy";
import { describeError } from "../../model/errors";
import { maintenanceActions, saveSettings, toastStore, useCommand, type AppImageMode, type Settings as SettingsDoc } from "../../store";
import { texts } from "../../texts";
import { formatDate, formatDateTime } from "../../texts/format";
import { errorText, FolderRow, INFO_STALE_MS, options, Row } from "./parts";

const t = texts.settings;

export function Programme({ s }: { s: SettingsDoc }) {
  const info = useCommand("app_info", { staleTime: INFO_STALE_MS });
  const catalog = useCommand("catalog_status");
  const [refreshing, refresh] = useBusy();
  const [rescanning, rescan] = useBusy();
  const c = catalog.data;
  const busy = refreshing || rescanning;
  return (
    <>
      <FolderRow label={t.programsDir} help={t.programsDirHelp} path={s.programsDir} which="programsDir" />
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
              onClick={() =>
                refresh(() =>
                  maintenanceActions
                    .refreshCatalog()
                    .then(() => toastStore.getState().push({ kind: "info", text: t.catalogCurrent }))
                    .catch((e: unknown) => toastStore.getState().push({ kind: "error", text: errorText(e) })),
                )
              }
            >
              {t.catalogRefresh}
            </Button>
            <Button
              small
              disabled={busy}
              onClick={() => rescan(() => maintenanceActions.rescanPrograms().then(() => toastStore.getState().push({ kind: "info", text: t.rescanDone })))}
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
