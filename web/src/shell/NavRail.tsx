import { NavLink, useLocation, useNavigate } from "react-router";
import { FitText, KeyChip, Tip } from "../components";
import { jobsLamp } from "../model";
import { useJobs, useUi, useUpdate } from "../store";
import { texts } from "../texts";
import { isCurrentPath, MODULES, type ModuleGroup, type ModuleInfo, SETTINGS_PATH } from "../model/modules";
import { JobsIcon, MODULE_ICONS, SettingsIcon } from "./icons";
import { JobsPanel } from "./JobsPanel";
import { useBreakpoint } from "./useBreakpoint";
import { hasModuleView, SETTINGS_VIEW } from "./views";

function RailItem({
  to,
  label,
  icon: Icon,
  combo,
  digit,
  current,
  narrow,
}: {
  to: string;
  label: string;
  icon: typeof JobsIcon;
  combo: string;
  digit?: number;
  current: boolean;
  narrow: boolean;
}) {
  const link = (
    <NavLink
      to={to}
      className="rail-item"
      aria-current={current ? "page" : undefined}
      aria-label={narrow ? label : undefined}
      aria-keyshortcuts={digit !== undefined ? `Control+${digit}` : undefined}
      data-testid={`rail-${to.slice(1)}`}
    >
      <Icon size={20} aria-hidden />
      {!narrow && <span className="rail-item-name">{label}</span>}
      {!narrow && <KeyChip combo={combo} />}
    </NavLink>
  );
  return narrow ? (
    <Tip label={label} combo={combo} side="right">
      {link}
    </Tip>
  ) : (
    link
  );
}

export function NavRail() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const narrow = useBreakpoint() === "narrow";
  const active = useJobs((s) => s.active);
  const unseen = useJobs((s) => s.unseenFailures);
  const update = useUpdate((s) => s.available);
  const jobsOpen = useUi((s) => s.jobsOpen);
  const setJobsOpen = useUi((s) => s.setJobsOpen);
  const lamp = jobsLamp(active, unseen);
  const modules = MODULES.filter((m) => hasModuleView(m.id));

  const item = (m: ModuleInfo) => (
    <RailItem
      key={m.id}
      to={m.path}
      label={texts.nav.modules[m.id]}
      icon={MODULE_ICONS[m.id]}
      combo={`mod+${m.digit}`}
      digit={m.digit}
      current={isCurrentPath(pathname, m.path)}
      narrow={narrow}
    />
  );
  const groups: Exclude<ModuleGroup, null>[] = ["material", "output", "extra"];

  return (
    <nav className="nav-rail" aria-label={texts.common.region.rail} data-region="rail">
      <NavLink to="/start" className="rail-brand" aria-label={texts.nav.brandLabel}>
        {narrow ? <span className="rail-brand-mark">{texts.nav.brandMark}</span> : <FitText text={texts.nav.brand} size={22} min={12} max={26} />}
      </NavLink>
      <div className="rail-items">
        {modules.filter((m) => m.group === null).map(item)}
        {groups.map((group) => {
          const members = modules.filter((m) => m.group === group);
          if (members.length === 0) return null;
          return (
            <div className="rail-group" key={group}>
              <div className="rail-group-heading t-label">{narrow ? "" : texts.nav.groups[group]}</div>
              {members.map(item)}
            </div>
          );
        })}
      </div>
      <div className="rail-foot">
        {update?.available && update.version && (
          <button type="button" className="rail-update" onClick={() => navigate("/einstellungen/updates")}>
            <span>{texts.nav.updateReady(update.version)}</span>
            <span className="rail-update-action">{texts.nav.updateAction}</span>
          </button>
        )}
        <JobsPanel
          trigger={
            <button
              type="button"
              className="rail-item rail-jobs"
              aria-expanded={jobsOpen}
              aria-keyshortcuts="Control+J"
              data-testid="jobs-button"
              onClick={() => setJobsOpen(!jobsOpen)}
            >
              <span className={`lamp lamp-${lamp}`} aria-hidden />
              <JobsIcon size={20} aria-hidden />
              {!narrow && <span className="rail-item-name">{texts.nav.jobs}</span>}
              {active.length > 0 && <span className="rail-count data">{active.length}</span>}
              {!narrow && <KeyChip combo="mod+j" />}
              <span className="visually-hidden" data-testid="jobs-lamp">
                {texts.nav.lamp[lamp]}
              </span>
            </button>
          }
        />
        {SETTINGS_VIEW && (
          <RailItem
            to={SETTINGS_PATH}
            label={texts.nav.settings}
            icon={SettingsIcon}
            combo="mod+,"
            current={isCurrentPath(pathname, SETTINGS_PATH)}
            narrow={narrow}
          />
        )}
      </div>
    </nav>
  );
}
