// One view per kind of install failure: the checksum compared block by block, the network, a full
// disk, a running program, a cancel, an expired plan, a busy core and the rest.
import { Button, Notice } from "../../components";
import { type AppError, describeError, downloadFailureText } from "../../model";
import { formatBytes, texts } from "../../texts";
import { copyText } from "./copy";
import type { Progress } from "./installSession";
import { compareBlocks, driveOf, type ErrorView } from "./model";

const t = texts.install;

export function ErrorBody({ error, view, name, progress }: { error: AppError; view: ErrorView; name: string; progress: Progress | null }) {
  switch (view) {
    case "checksumMismatch": {
      const err = error as Extract<AppError, { kind: "checksumMismatch" }>;
      const blocks = compareBlocks(err.expected, err.actual);
      const c = t.checksumError;
      return (
        <div data-testid="checksum-error" className="install-error">
          <Notice
            kind="error"
            title={c.title}
            actions={
              <Button small onClick={() => copyText(c.details(name, err.file, err.expected, err.actual), c.copied)}>
                {c.copyDetails}
              </Button>
            }
          >
            <strong>{c.strong}</strong>
          </Notice>
          <Digest label={c.expected} groups={blocks.expected} marks={blocks.differs} />
          <Digest label={c.actual} groups={blocks.actual} marks={blocks.actualDiffers} />
          <p>{c.blocks(blocks.k, blocks.n)}</p>
          <p className="t-meta">{c.why}</p>
        </div>
      );
    }
    case "network": {
      const title = downloadFailureText(error, progress?.download);
      return (
        <Notice kind="error" title={title} testId="install-error-network">
          {t.networkError.text}
        </Notice>
      );
    }
    case "diskFull": {
      const err = error as Extract<AppError, { kind: "diskFull" }>;
      return (
        <Notice kind="error" title={t.diskFullError.title(driveOf(err.path), formatBytes(Math.max(0, err.neededBytes - err.availableBytes)))} testId="install-error-diskFull">
          {t.diskFullError.text}
        </Notice>
      );
    }
    case "programRunning":
      return (
        <Notice kind="warn" title={t.programRunning.title(name)} testId="install-error-programRunning">
          {t.programRunning.text(name)}
        </Notice>
      );
    case "cancelled":
      return (
        <Notice kind="info" title={t.cancelledError.title} testId="install-error-cancelled">
          {t.cancelledError.text}
        </Notice>
      );
    case "expired":
      return (
        <Notice kind="warn" title={t.expiredError.title} testId="install-error-expired">
          {t.expiredError.text}
        </Notice>
      );
    case "busy": {
      const d = describeError(error);
      return (
        <Notice kind="error" title={d.title} testId="install-error-busy">
          {d.text}
        </Notice>
      );
    }
    case "other": {
      const d = describeError(error);
      return (
        <Notice kind="error" title={d.title} testId="install-error-other">
          {[d.text, d.safe].filter(Boolean).join(" ")}
        </Notice>
      );
    }
  }
}

function Digest({ label, groups, marks }: { label: string; groups: string[]; marks: boolean[] }) {
  return (
    <div className="install-digest-block">
      <span className="t-label">{label}</span>
      <span className="install-digest data">
        {groups.map((g, i) => (
          <span key={i} className={marks[i] ? "digest-differs" : undefined} data-differs={marks[i] || undefined}>
            {g}
          </span>
        ))}
      </span>
    </div>
  );
}
