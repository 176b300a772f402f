// The about section: the version and the system, the diagnostics, and every licence the program
// ships under.
import { useState } from "react";
import { Button, Dialog, FactList } from "../../components";
import { maintenanceActions, toastStore, useCommand } from "../../store";
import { texts } from "../../texts";
import { TrademarksDialog } from "../programs/TrademarksDialog";
import { LICENSE_ROWS } from "./licenses";
import { INFO_STALE_MS } from "./parts";

const t = texts.settings;
const FONTS = [
  { name: "Anybody", file: "/fonts/Anybody-OFL.txt" },
  { name: "Atkinson Hyperlegible Next", file: "/fonts/AtkinsonHyperlegibleNext-OFL.txt" },
  { name: "Martian Mono", file: "/fonts/MartianMono-OFL.txt" },
];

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

export function About() {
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
