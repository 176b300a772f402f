// What the start page does with an answer of the core to "open this": a program to install, a view
// of the program to go to, or a program that was launched.
import { isAppError } from "../../model/errors";
import { toastStore, type AppError, type OpenOutcome } from "../../store";
import { installDialogStore } from "../../store/installDialog";
import { useNavigateFromHere } from "../../hooks/useNavigateFromHere";
import { documentRoute } from "./model";

const UNKNOWN: AppError = { kind: "internal", message: "Unbekannter Fehler", correlationId: "unbekannt" };
export const asError = (e: unknown): AppError => (isAppError(e) ? e : UNKNOWN);

// Call it when the request is sent; the function it gives handles the answer.
export function useOutcome() {
  const fromHere = useNavigateFromHere();
  return () => {
    const navigate = fromHere();
    return (outcome: OpenOutcome, launchedText: string, missing?: (programId: string) => void) => {
    if (outcome.kind === "programMissing") {
      if (missing) missing(outcome.programId);
      else installDialogStore.getState().open({ programId: outcome.programId });
    } else if (outcome.kind === "module") navigate(documentRoute(outcome.module, outcome.projectId, outcome.relPath));
    else toastStore.getState().push({ kind: "info", text: launchedText });
    };
  };
}
