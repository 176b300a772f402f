// The install plan before the user's consent: where it comes from, which version, how large, the
// licence, the checksum and the target, and the notes the core attached.
import { useState } from "react";
import { Button, FactList, Notice } from "../../components";
import { type InstallPlan, programActions } from "../../store";
import { formatBytes, formatDate, formatDownloadSize, groupHex, knownChecksum, shortHash, texts } from "../../texts";
import { copyText } from "./copy";
import { driveOf } from "./model";

const t = texts.install;

export function Review({
  plan,
  name,
  program,
  onChooseFolder,
}: {
  plan: InstallPlan;
  name: string;
  program: { latest: { version: string; releasedAt: string | null } | null } | null;
  onChooseFolder: () => void;
}) {
  const [whyOpen, setWhyOpen] = useState(false);
  const [fullHash, setFullHash] = useState(false);
  const released = program?.latest?.releasedAt;
  const urlPath = (() => {
    try {
      return new URL(plan.source.url).pathname;
    } catch {
      return plan.source.url;
    }
  })();
  const extra = Math.max(0, plan.target.requiredBytes - plan.artifact.size);
  const checksum = knownChecksum(plan.artifact.sha256);
  const latest = program?.latest?.version;
  const l = texts.common.labels;
  return (
    <div className="install-review">
      <FactList
        facts={[
          {
            label: l.source,
            value: (
              <>
                <span className="data">{plan.source.host}</span> <span className="install-mark">{t.officialSource}</span>
              </>
            ),
            sub: (
              <>
                <Button variant="text" small aria-expanded={whyOpen} onClick={() => setWhyOpen(!whyOpen)}>
                  {t.whySource}
                </Button>
                {whyOpen && (
                  <p>
                    {plan.source.mirrorRedirects ? t.whySourceMirrors(plan.programName) : t.whySourceDirect(plan.programName)}{" "}
                    <span className="data">{urlPath}</span>
                  </p>
                )}
              </>
            ),
          },
          {
            label: l.version,
            value: `${t.versionLine(plan.version, t.channel[plan.channel] ?? plan.channel)}${released ? t.releasedOn(formatDate(released)) : ""}`,
          },
          {
            label: l.size,
            value: t.sizeLine(formatDownloadSize(plan.artifact.size), formatBytes(extra), driveOf(plan.target.dir), formatBytes(plan.target.availableBytes)),
          },
          {
            label: l.license,
            value: (
              <>
                {t.licenseLine(plan.license.spdx, plan.license.name)}{" "}
                <Button variant="text" small onClick={() => void programActions.openProgramPage(plan.programId, "license").catch(() => {})}>
                  {t.licenseText}
                </Button>
              </>
            ),
          },
          {
            label: l.checksum,
            value: (
              <>
                {checksum === null ? (
                  <span className="data">{texts.common.none}</span>
                ) : (
                  <>
                    <span className="data">
                      {t.checksumPrefix}
                      {fullHash ? groupHex(checksum).join(" ") : shortHash(checksum)}
                    </span>{" "}
                    <Button variant="text" small onClick={() => setFullHash(!fullHash)}>
                      {fullHash ? t.showShort : t.showAll}
                    </Button>{" "}
                    <Button variant="text" small onClick={() => copyText(checksum, t.copied)}>
                      {t.copyChecksum}
                    </Button>
                  </>
                )}
              </>
            ),
            sub: t.origin[plan.artifact.checksumOrigin],
          },
          {
            label: l.target,
            value: (
              <>
                <span className="data">{plan.target.dir}</span>{" "}
                <Button variant="text" small onClick={onChooseFolder}>
                  {t.change}
                </Button>
              </>
            ),
            sub: t.noAdmin,
          },
        ]}
      />
      <div className="install-notes">
        {latest !== undefined && latest !== plan.version && <Notice kind="info" title={t.newerUnchecked(name, latest, plan.version)} />}
        {plan.replaces !== null && <Notice kind="info" title={t.replaces(plan.programName, plan.replaces.version ?? "—")} />}
        {(plan.existing ?? []).map((e) => (
          <Notice key={e.id} kind="info" title={t.existing(plan.programName, e.version ?? "—")} />
        ))}
        {(plan.notes ?? []).map((n, i) => (
          <Notice key={`${n.kind}-${i}`} kind="info" title={n.kind === "intelMacOldRelease" ? t.notes.intelMacOldRelease(n.version) : t.notes[n.kind]()} />
        ))}
      </div>
    </div>
  );
}
