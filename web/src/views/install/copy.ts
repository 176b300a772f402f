// Copies a text to the clipboard and says so; where the page has no clipboard, nothing happens.
import { toastStore } from "../../store";

export function copyText(text: string, toast: string): void {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard?.writeText) return;
  clipboard.writeText(text).then(
    () => void toastStore.getState().push({ kind: "info", text: toast }),
    () => {},
  );
}
