import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button, Dialog, fitText, ProgressBar, TooltipProvider } from "../../../src/components";
import { render, type Rendered } from "../render";

let view: Rendered | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
});

describe("fitText", () => {
  const base = { w50: 100, w100: 200, w150: 300, size: 40, min: 12, max: 160 };
  it.each([
    ["a box as wide as the 100 % width keeps size and width", 200, { size: 40, stretch: 100 }],
    ["half the 50 % width halves the size at 50 %", 50, { size: 20, stretch: 50 }],
    ["far too narrow stops at the minimum", 10, { size: 12, stretch: 50 }],
    ["between 50 % and 100 %", 150, { size: 40, stretch: 75 }],
    ["between 100 % and 150 %", 250, { size: 40, stretch: 125 }],
    ["wider than 150 % grows the size", 600, { size: 80, stretch: 150 }],
    ["an unmeasured box", 0, { size: 40, stretch: 100 }],
  ])("%s", (_name, box, expected) => {
    expect(fitText({ ...base, box })).toEqual(expected);
  });
  it("rounds to two decimals and copes with equal widths", () => {
    expect(fitText({ ...base, box: 133 })).toEqual({ size: 40, stretch: 66.5 });
    expect(fitText({ ...base, w100: 100, box: 100 })).toEqual({ size: 40, stretch: 100 });
  });
});

describe("Button and ProgressBar", () => {
  it("announces a soft-disabled button as disabled and still runs its click", async () => {
    const onClick = vi.fn();
    view = await render(
      <Button softDisabled onClick={onClick} combo="mod+enter">
        Exportieren
      </Button>,
    );
    const button = view.container.querySelector("button")!;
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(button.getAttribute("aria-keyshortcuts")).toBe("Control+Enter");
    expect(button.type).toBe("button");
    await act(() => button.click());
    expect(onClick).toHaveBeenCalledOnce();
  });

  it.each([
    [1.7, "100", "100%"],
    [-0.5, "0", "0%"],
    [0.456, "46", "45.6%"],
  ])("a progress of %s announces %s", async (value, now, width) => {
    view = await render(<ProgressBar value={value} label="Laden" />);
    const bar = view.container.querySelector('[role="progressbar"]') as HTMLElement;
    expect(bar.getAttribute("aria-valuenow")).toBe(now);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(width);
  });
});

function DialogHost({ dismissible, onClose }: { dismissible: boolean; onClose: () => void }) {
  const [open, setOpen] = useState(false);
  const [showOpener, setShowOpener] = useState(true);
  return (
    <TooltipProvider>
      {showOpener && (
        <button type="button" id="opener" onClick={() => setOpen(true)}>
          öffnen
        </button>
      )}
      <button type="button" id="drop-opener" onClick={() => setShowOpener(false)}>
        weg
      </button>
      <button type="button" id="close" onClick={() => setOpen(false)}>
        zu
      </button>
      <Dialog open={open} title="Titel" dismissible={dismissible} onClose={onClose} testId="dlg">
        Inhalt
      </Dialog>
    </TooltipProvider>
  );
}

describe("Dialog", () => {
  const byId = (id: string) => view!.container.querySelector<HTMLElement>(`#${id}`)!;
  const escape = (el: Element) =>
    act(() => {
      el.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      el.dispatchEvent(new Event("cancel", { cancelable: true }));
    });

  it("focuses the title, reports Esc when dismissible and gives the focus back", async () => {
    const onClose = vi.fn();
    view = await render(<DialogHost dismissible onClose={onClose} />);
    byId("opener").focus();
    await act(() => byId("opener").click());
    const dialog = view.container.querySelector("dialog")!;
    expect(dialog.open).toBe(true);
    expect(document.activeElement?.textContent).toBe("Titel");
    expect(dialog.querySelector('button[aria-label="Schließen"]')).not.toBeNull();
    await escape(dialog);
    expect(onClose).toHaveBeenCalled();
    expect(dialog.open).toBe(true);
    await act(() => byId("close").click());
    expect(dialog.open).toBe(false);
    expect(document.activeElement?.id).toBe("opener");
  });

  it("ignores Esc and shows no close button when not dismissible", async () => {
    const onClose = vi.fn();
    view = await render(<DialogHost dismissible={false} onClose={onClose} />);
    await act(() => byId("opener").click());
    const dialog = view.container.querySelector("dialog")!;
    await escape(dialog);
    expect(onClose).not.toHaveBeenCalled();
    expect(dialog.open).toBe(true);
    expect(dialog.querySelector('button[aria-label="Schließen"]')).toBeNull();
  });

  it("leaves the focus alone when the opener has gone", async () => {
    view = await render(<DialogHost dismissible onClose={() => {}} />);
    byId("opener").focus();
    await act(() => byId("opener").click());
    await act(() => byId("drop-opener").click());
    await act(() => byId("close").click());
    expect(view.container.querySelector("#opener")).toBeNull();
    expect(document.activeElement?.id).not.toBe("opener");
  });
});
