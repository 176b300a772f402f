import { Button, Notice } from "../../components";
import { type InstallationProblem, programActions, type ProgramView, useCommand } from "../../store";
import { formatRelativeDay, now, texts } from "../../texts";

const t = texts.programs.overview;

function problemText(problem: InstallationProblem): string {
  switch (problem.kind) {
    case "staleCatalogVersion":
      return t.problem.staleCatalogVersion(problem.latest);
    case "endOfSupportSoon":
      return t.problem.endOfSupportSoon(problem.until);
    default:
      return t.problem[problem.kind]();
  }
}

export function Overview({ program }: { program: ProgramView }) {
  const installations = program.installations ?? [];
  const preferredId = program.preferredInstallationId ?? installations[0]?.id ?? null;
  const own = installations.find((i) => i.kind === "plovan");
  return (
    <div className="program-overview">
      <p>{t.useCase[program.id] ?? program.description}</p>
      {program.updateAvailable && program.latest && <Notice kind="warn" title={t.update(own?.version ?? "—", program.latest.version)} />}
      <section aria-labelledby="overview-installations">
        <h2 className="t-section" id="overview-installations">
          {t.installations}
        </h2>
        {installations.length === 0 ? (
          <p>{t.noInstallations}</p>
        ) : (
          <ul className="overview-installations">
            {installations.map((inst) => (
              <li key={inst.id} data-testid={`installation-${inst.id}`}>
                <strong>{t.installationLine(t.kind[inst.kind] ?? inst.kind, inst.version ?? "—")}</strong>
                {inst.id === preferredId ? (
                  <span className="t-label overview-preferred"> {t.preferred}</span>
                ) : (
                  installations.length > 1 && (
                    <Button
                      variant="text"
                      small
                      onClick={() => void programActions.setPreferred({ programId: program.id, installationId: inst.id }).catch(() => {})}
                    >
                      {t.makePreferred}
                    </Button>
                  )
                )}
                <div className="data t-meta">{inst.location}</div>
                {(inst.problems ?? []).map((p, i) => (
                  <Notice key={`${p.kind}-${i}`} kind="warn" title={problemText(p)} />
                ))}
              </li>
            ))}
          </ul>
        )}
      </section>
      <Recent programId={program.id} />
    </div>
  );
}

function Recent({ programId }: { programId: string }) {
  const status = useCommand("library_status");
  const configured = status.data?.configured === true;
  const query = useCommand("library_query", { req: { limit: 60, sort: "modifiedDesc" } }, { enabled: configured, retry: false });
  const entries = (query.data?.entries ?? []).filter((e) => e.openWith === programId).slice(0, 5);
  const today = now();
  return (
    <section aria-labelledby="overview-recent">
      <h2 className="t-section" id="overview-recent">
        {t.recent}
      </h2>
      {entries.length === 0 ? (
        <p>{t.noRecent}</p>
      ) : (
        <ul className="overview-recent">
          {entries.map((e) => (
            <li key={e.id}>
              <span>{e.fileName}</span> <span className="t-meta">{formatRelativeDay(e.modifiedAt, today)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
