// Where the focus goes when a view or a file arrives: the helpers wait for the element that is to
// take it, and give up as soon as the user has put the focus somewhere of their own.

// How long a view that is still loading its files is waited for.
const ARRIVAL_WAIT_MS = 5000;

export function viewTarget(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".app-view [data-autofocus]") ?? document.querySelector<HTMLElement>(".app-view h1");
}

// After a file is taken from the file dialog the focus is on the page (the dialog had it, or the
// button that opened the dialog is gone with the empty view) or still on the heading the arrival
// gave it; the preview that shows the file takes it, so that its keys act at once. The answer can
// come before the view has rendered the file: the button that opened the dialog still holds the
// focus then, and counts as free while no preview has been shown.
export function focusPreviewWhenShown(): void {
  const preview = () => document.querySelector<HTMLElement>(".app-view [data-preferred-focus]");
  const atAnswer = document.activeElement;
  const hadPreview = preview() !== null;
  whileFocusFree(
    (active) => onPage(active) || active === viewTarget() || (active === atAnswer && !hadPreview && preview() === null),
    () => {
      const shown = preview();
      shown?.focus();
      return shown !== null;
    },
  );
}

export const onPage = (active: Element | null) => active === null || active === document.body;

// Runs `step` on every frame for a while, until it answers true or the focus is somewhere `free`
// does not allow (the user has put it elsewhere).
export function whileFocusFree(free: (active: Element | null) => boolean, step: () => boolean): void {
  const started = Date.now();
  const frame = () => {
    if (!free(document.activeElement)) return;
    if (step()) return;
    if (Date.now() - started < ARRIVAL_WAIT_MS) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
