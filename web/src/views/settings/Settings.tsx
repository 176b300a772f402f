// The settings: nine sections under /einstellungen/<segment>, every change through one save
// function, and the maintenance actions beside the values they touch.
import "./settings.css";
import { useEffect, useRef } from "react";
import { Navigate, NavLink, useParams } from "react-router";
import { PageLayout } from "../../components";
import { useSettings, type Settings as SettingsDoc } from "../../store";
import { texts } from "../../texts";
import { About } from "./About";
import { Arbeitsflaeche, Darstellung, Kuerzel } from "./Appearance";
import { Bibliothek } from "./LibrarySection";
import { SECTIONS, sectionOf, type Section } from "./model";
import { Programme } from "./Programs";
import { Netzwerk, Profile } from "./Tables";
import { Updates } from "./Updates";

const t = texts.settings;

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
      return <About />;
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
