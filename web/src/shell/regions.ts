import { onPage, viewTarget, whileFocusFree } from "../components/focusArrival";
import { isCurrentPath } from "../model/modules";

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

// After a jump to another view the focus leaves the rail (or the closed palette) for the new view:
// its control marked for autofocus, else its heading. The old view's heading is still on screen
// until the route has rendered, so a target that was there before the jump does not count; a view
// that replaces its heading once its data arrive drops the focus to the page, which is then given
// to the new heading, until the user has put the focus anywhere else.
export function focusViewOnArrival(path: string): void {
  const before = viewTarget();
  const arrived = () => isCurrentPath(location.hash.slice(1).split("?")[0] ?? "", path);
  const alreadyThere = arrived();
  let given: HTMLElement | null = null;
  whileFocusFree((active) => !given || active === given || onPage(active), () => {
    const target = viewTarget();
    if (target && target !== given && arrived() && (alreadyThere || target !== before)) {
      if (target.tabIndex < 0 && !target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
      target.focus();
      given = target;
    }
    return false;
  });
}
