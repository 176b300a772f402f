import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OutputBar, type OutputState, outputAnnouncement } from "../../../src/components/OutputBar";
import { mainActionStore, resetStores } from "../../../src/store";
import { render, type Rendered } from "../render";

describe("OutputBar", () => {
  let view: Rendered;
  beforeEach(() => resetStores());
  afterEach(async () => view?.unmount());

  it.each<[OutputState, string]>([
    [{ kind: "running", label: "Exportiere", progress: 0.37 }, "Exportiere: 30 %"],
    [{ kind: "running", label: "Exportiere", progress: 1 }, "Exportiere: 100 %"],
    [{ kind: "running", label: "Exportiere", progress: null }, ""],
    [{ kind: "done", message: "Fertig", announce: "Gespeichert", actions: null }, "Gespeichert"],
    [{ kind: "ready", label: "Exportieren", onRun: () => {} }, ""],
  ])("announces %j as %j", (state, expected) => {
    expect(outputAnnouncement(state)).toBe(expected);
  });

  it("shows the exact percentage while running", async () => {
    view = await render(<OutputBar target="Shirtigo" summary={[]} state={{ kind: "running", label: "Exportiere", progress: 0.37 }} />);
    const bar = view.container.querySelector('[role="progressbar"]')!;
    expect(bar.getAttribute("aria-valuenow")).toBe("37");
    expect(bar.getAttribute("aria-valuetext")).toBe("Exportiere 37 %");
    await view.rerender(<OutputBar target="Shirtigo" summary={[]} state={{ kind: "running", label: "Exportiere", progress: null }} />);
    const unknown = view.container.querySelector('[role="progressbar"]')!;
    expect(unknown.hasAttribute("aria-valuenow")).toBe(false);
    expect(unknown.getAttribute("aria-valuetext")).toBe("Exportiere läuft …");
  });

  it("lets a blocked action lead to what is missing, by click and by the main-action slot", async () => {
    const onJump = vi.fn();
    const state: OutputState = { kind: "blocked", label: "Exportieren", reason: "Kein Motiv", onJump };
    view = await render(<OutputBar target="Shirtigo" summary={[{ label: "Größe", value: "A4" }]} state={state} />);
    const button = Array.from(view.container.querySelectorAll("button")).find((b) => b.textContent?.includes("Exportieren"))!;
    expect(button.getAttribute("aria-disabled")).toBe("true");
    await act(() => button.click());
    mainActionStore.getState().run?.();
    expect(onJump).toHaveBeenCalledTimes(2);
    await view.unmount();
    expect(mainActionStore.getState().run).toBeNull();
  });

  it("runs the latest state's action from the slot", async () => {
    const first = vi.fn();
    const second = vi.fn();
    view = await render(<OutputBar target="x" summary={[]} state={{ kind: "ready", label: "A", onRun: first }} />);
    await view.rerender(<OutputBar target="x" summary={[]} state={{ kind: "ready", label: "A", onRun: second }} />);
    mainActionStore.getState().run?.();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
    await view.rerender(<OutputBar target="x" summary={[]} state={{ kind: "running", label: "A", progress: 0.5 }} />);
    mainActionStore.getState().run?.();
    expect(second).toHaveBeenCalledOnce();
  });
});
