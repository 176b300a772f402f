import * as RadixPopover from "@radix-ui/react-popover";
import { type ReactNode, useEffect } from "react";
import { Button, ProgressBar, StatusWord } from "../components";
import { describeError, jobTitle, normalizeError, recentRecords } from "../model";
import { invalidate, type JobInfo, jobActions, type JobRecord, jobsStore, useCommand, useJobs, useUi } from "../store";
import { formatTime, texts } from "../texts";

const OUTCOME = {
  succeeded: ["ok", texts.jobs.outcome.ok],
  failed: ["error", texts.jobs.outcome.error],
  cancelled: ["open", texts.jobs.outcome.open],
} as const;

function RunningRow({ job }: { job: JobInfo }) {
  const title = jobTitle(job);
  const phase = job.phase ? (texts.jobs.phase[job.phase] ?? job.phase) : null;
  return (
    <li className="job-row" data-testid={`job-${job.id}`}>
      <div className="job-row-head">
        <span className="job-title">{title}</span>
        {job.cancellable && (
          <Button
            variant="text"
            small
            aria-label={texts.jobs.cancelLabel(title)}
            onClick={() => void jobActions.cancel(job.id).catch(() => {})}
          >
            {texts.jobs.cancel}
          </Button>
        )}
      </div>
      {job.progress === null ? (
        <span className="t-meta">{texts.jobs.working}</span>
      ) : (
        <>
          <ProgressBar thin value={job.progress} label={title} />
          <span className="t-meta data">
            {[phase, texts.jobs.percent(job.progress)].filter(Boolean).join(" · ")}
          </span>
        </>
      )}
      {job.needsAttention && <span className="job-attention t-meta">{texts.jobs.needsYou}</span>}
    </li>
  );
}

function RecentRow({ record }: { record: JobRecord }) {
  const [kind, word] = OUTCOME[record.outcome];
  return (
    <li className="job-row" data-testid={`job-record-${record.info.id}`}>
      <div className="job-row-head">
        <span className="job-title">{jobTitle(record.info)}</span>
        <span className="data">{formatTime(record.finishedAt)}</span>
      </div>
      <StatusWord kind={kind}>{word}</StatusWord>
      {record.outcome === "failed" && record.error != null && (
        <span className="t-meta">{describeError(normalizeError(record.error)).title}</span>
      )}
    </li>
  );
}

export function JobsPanel({ trigger }: { trigger: ReactNode }) {
  const open = useUi((s) => s.jobsOpen);
  const setOpen = useUi((s) => s.setJobsOpen);
  const active = useJobs((s) => s.active);
  const finished = useJobs((s) => s.finished);
  const recent = useCommand("jobs_recent", { enabled: open });

  useEffect(() => {
    if (!open) return;
    jobsStore.getState().markSeen();
    invalidate("jobs_recent");
  }, [open]);

  const records = recentRecords(finished, recent.data);
  return (
    <RadixPopover.Root open={open} onOpenChange={setOpen}>
      <RadixPopover.Trigger asChild>{trigger}</RadixPopover.Trigger>
      <RadixPopover.Portal>
        <RadixPopover.Content
          className="popover jobs-panel"
          side="right"
          align="end"
          sideOffset={8}
          collisionPadding={8}
          aria-label={texts.jobs.panelTitle}
          data-testid="jobs-panel"
        >
          <section>
            <h3 className="t-label">{texts.jobs.running}</h3>
            {active.length === 0 ? (
              <p className="t-meta">{texts.jobs.noneRunning}</p>
            ) : (
              <ul className="job-list">
                {active.map((job) => (
                  <RunningRow key={job.id} job={job} />
                ))}
              </ul>
            )}
          </section>
          <section>
            <h3 className="t-label">{texts.jobs.recent}</h3>
            {records.length === 0 ? (
              <p className="t-meta">{texts.jobs.noneRecent}</p>
            ) : (
              <ul className="job-list">
                {records.map((r) => (
                  <RecentRow key={r.info.id} record={r} />
                ))}
              </ul>
            )}
          </section>
        </RadixPopover.Content>
      </RadixPopover.Portal>
    </RadixPopover.Root>
  );
}
