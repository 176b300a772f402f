// F6 cycles the focus through the visible regions of the screen.
const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function visible(el: HTMLElement): boolean {
  return el.getClientRects().length > 0;
}

export function focusRegion(direction: 1 | -1, root: ParentNode = document): HTMLElement | null {
  const regions = Array.from(root.querySelectorAll<HTMLElement>("[data-region]")).filter(visible);
  if (regions.length === 0) return null;
  const active = document.activeElement;
  const current = regions.findIndex((r) => active instanceof Node && r.contains(active));
  const start = current < 0 ? (direction === 1 ? -1 : regions.length) : current;
  const next = regions[(start + direction + regions.length) % regions.length];
  if (!next) return null;
  const target =
    next.querySelector<HTMLElement>("[data-autofocus]") ??
    Array.from(next.querySelectorAll<HTMLElement>(FOCUSABLE)).find(visible) ??
    next;
  if (target === next && !next.hasAttribute("tabindex")) next.setAttribute("tabindex", "-1");
  target.focus();
  return target;
}
