// The sections that show what the program knows and does: the print profiles and social guides,
// and every address it talks to with its latest requests.
import { Button, Checkbox, FactList } from "../../components";
import { maintenanceActions, saveSettings, useCommand, type Settings as SettingsDoc } from "../../store";
import { texts } from "../../texts";
import { formatBytes, formatDate, formatDateTime } from "../../texts/format";
import { RECENT_SHOWN } from "./model";
import { INFO_STALE_MS } from "./parts";

const t = texts.settings;

export function Profile() {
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

export function Netzwerk({ s }: { s: SettingsDoc }) {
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
