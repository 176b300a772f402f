// The one place where the page installs or updates an outside program: the plan as the core made
// it, the user's consent, the live phases, and one view per kind of failure.
import "./install.css";
import { type ReactNode, useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import { Button, Checkbox, Dialog, FitText, Notice } from "../../components";
import { texts } from "../../texts";
import { ErrorBody } from "./ErrorBody";
import { dialogTitle, errorView, retryLabel } from "./model";
import { Phases } from "./Phases";
import { Review } from "./Review";
import { useInstallFlow } from "./useInstallFlow";
import { type InstallRequest, requestKey, useInstallDialog } from "../../store/installDialog";

const t = texts.install;

export function InstallDialogHost() {
  const request = useInstallDialog((s) => s.request);
  if (!request) return null;
  return <InstallDialog key={requestKey(request)} request={request} />;
}

export function InstallDialog({ request }: { request: InstallRequest }) {
  const navigate = useNavigate();
  const flow = useInstallFlow(request);
  const { stage, name, close } = flow;
  const retryRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (stage.kind === "error") retryRef.current?.focus();
  }, [stage.kind]);

  const running = stage.kind === "running";
  const title = dialogTitle(stage.kind, name, "plan" in stage ? stage.plan : null);

  let body: ReactNode = null;
  let footer: ReactNode = null;
  let footerLead: ReactNode = null;
  switch (stage.kind) {
    case "loading":
      body = <p className="install-loading" role="status">{t.loading}</p>;
      footer = <Button onClick={close}>{texts.common.cancel}</Button>;
      break;
    case "review": {
      const plan = stage.plan;
      body = <Review plan={plan} name={name} program={flow.program} onChooseFolder={flow.chooseFolder} />;
      footerLead = (
        <div className="install-consent-block">
          <span className="t-label">{t.consentLabel}</span>
          {flow.setupOffer && (
            <>
              <Checkbox label={t.setupOffer} checked={flow.setupWanted} onChange={flow.chooseSetup} testId="install-setup" />
              <p className="t-meta">{t.setupOfferHint}</p>
            </>
          )}
          <p className="t-meta" data-testid="install-consent">
            {t.consent}
          </p>
        </div>
      );
      footer = (
        <>
          <Button onClick={close}>{texts.common.cancel}</Button>
          <Button variant="primary" combo="mod+enter" data-testid="install-confirm" onClick={() => void flow.start(plan)}>
            {plan.replaces !== null ? t.confirmUpdate : t.confirmInstall}
          </Button>
        </>
      );
      break;
    }
    case "running": {
      const { plan, progress } = stage;
      body = (
        <>
          <Phases plan={plan} progress={progress} name={name} done={false} showSetup={progress.setup !== "off"} />
          <p className="t-meta install-esc-hint">{t.escHint}</p>
        </>
      );
      footer = (
        <>
          <Button data-testid="install-background" onClick={close}>
            {t.background}
          </Button>
          <Button data-testid="install-cancel" disabled={progress.cancelling || progress.jobId === null} onClick={() => flow.cancelJob(progress)}>
            {progress.cancelling ? t.cancelling : texts.common.cancel}
          </Button>
        </>
      );
      break;
    }
    case "done": {
      const { plan, progress, setupCount, needsYou } = stage;
      body = (
        <div data-testid="install-done" className="install-done">
          <FitText text={name.toUpperCase()} size={96} min={40} max={150} snap className="install-done-name" />
          <p className="install-done-line">{t.doneLine}</p>
          <Phases plan={plan} progress={progress} name={name} done showSetup={setupCount > 0 || needsYou} />
          {needsYou && (
            <Notice
              kind="warn"
              title={t.setupNeedsYou}
              actions={
                <Button
                  onClick={() => {
                    close();
                    navigate(`/programme/${request.programId}?tab=einrichtung`);
                  }}
                >
                  {t.viewSetup}
                </Button>
              }
            />
          )}
        </div>
      );
      footer = (
        <>
          <Button data-testid="install-close" onClick={close}>
            {texts.common.close}
          </Button>
          <Button variant="primary" combo="mod+enter" data-testid="install-launch" onClick={flow.launch}>
            {flow.isModel ? texts.common.close : t.launch(plan.programName)}
          </Button>
        </>
      );
      break;
    }
    case "error": {
      const view = errorView(stage.error);
      body = <ErrorBody error={stage.error} view={view} name={name} progress={stage.progress} />;
      footer = (
        <>
          <Button onClick={close}>{texts.common.close}</Button>
          <Button ref={retryRef} variant="primary" data-testid="install-retry" onClick={() => flow.retry(view)}>
            {retryLabel(view)}
          </Button>
        </>
      );
      break;
    }
  }

  return (
    <Dialog
      open
      title={title}
      onClose={close}
      dismissible={!running}
      wide
      testId="install-dialog"
      onKeyDown={flow.onKeyDown}
      footer={footer}
      footerLead={footerLead}
      className="install-dialog"
    >
      {body}
    </Dialog>
  );
}
