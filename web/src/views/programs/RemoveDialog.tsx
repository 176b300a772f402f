import { Button, Dialog } from "../../components";
import { describeError, isAppError, normalizeError } from "../../model";
import { type InstallationView, programActions, type ProgramView, refetchStale, toastStore } from "../../store";
import { formatBytes, texts } from "../../texts";
import { removingStore } from "../../store/rowActions";

const t = texts.programs.remove;

// The id stays in the removing set until the list has been read again after the removal, so the
// row never falls back to its old state in between.
export async function removeInstallation(program: ProgramView, installation: InstallationView): Promise<void> {
  const managed = installation.managedByPlovan;
  removingStore.getState().begin(program.id);
  try {
    await programActions.remove({ installationId: installation.id, mode: managed ? "deleteFiles" : "forget" });
    toastStore.getState().push({ kind: "info", text: managed ? t.removed(program.name) : t.forgotten(program.name) });
  } catch (e) {
    const error = isAppError(e) ? e : normalizeError(e);
    toastStore.getState().push({ kind: "error", text: describeError(error).text || describeError(error).title });
  } finally {
    await refetchStale("programs_list");
    removingStore.getState().end(program.id);
  }
}

export function RemoveDialog({
  open,
  onClose,
  program,
  installation,
}: {
  open: boolean;
  onClose: () => void;
  program: ProgramView;
  installation: InstallationView;
}) {
  const managed = installation.managedByPlovan;
  const confirm = () => {
    onClose();
    void removeInstallation(program, installation);
  };
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title={managed ? t.managedTitle : t.otherTitle(program.name)}
      testId="remove-dialog"
      footer={
        <>
          <Button onClick={onClose}>{texts.common.cancel}</Button>
          <Button variant="danger" data-testid="remove-confirm" onClick={confirm}>
            {managed ? t.managedConfirm : t.otherConfirm}
          </Button>
        </>
      }
    >
      <p>
        {managed
          ? t.managedText(installation.location, formatBytes(3 * (program.latest?.downloadSize ?? 0)), program.name)
          : t.otherText}
      </p>
    </Dialog>
  );
}
