import { Button, Dialog } from "../components";
import { appActions, closeRequestStore, useCloseRequest } from "../store";
import { texts } from "../texts";

export function CloseRequestDialog() {
  const pending = useCloseRequest((s) => s.pending);
  const t = texts.shell.closeRequest;
  const keepWorking = () => closeRequestStore.getState().set(null);
  const quit = () => {
    closeRequestStore.getState().set(null);
    void appActions.close(true).catch(() => {});
  };
  return (
    <Dialog
      open={pending !== null}
      title={t.title}
      onClose={keepWorking}
      testId="close-request-dialog"
      footer={
        <>
          <Button onClick={keepWorking}>{t.keepWorking}</Button>
          <Button variant="danger" onClick={quit} data-testid="close-request-quit">
            {t.quit}
          </Button>
        </>
      }
    >
      <p>{t.text(pending?.length ?? 0)}</p>
      <ul className="close-request-jobs">
        {(pending ?? []).map((job) => (
          <li key={job.id} className="data">
            {texts.jobs.title(texts.jobs.kind[job.kind] ?? job.kind, job.subject)}
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
