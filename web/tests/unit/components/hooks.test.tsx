import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useBusy } from "../../../src/hooks/useBusy";
import { useDebounced } from "../../../src/hooks/useDebounced";
import { useElementSize } from "../../../src/hooks/useElementSize";
import { flush, render, type Rendered } from "../render";

let seen: unknown[];
let view: Rendered | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  seen = [];
});
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  vi.useRealTimers();
});

function Debounced({ value }: { value: string }) {
  seen.push(useDebounced(value, 200));
  return null;
}

describe("useDebounced", () => {
  it("follows the value once it has stayed unchanged for the delay", async () => {
    view = await render(<Debounced value="a" />);
    await view.rerender(<Debounced value="ab" />);
    await flush(150);
    await view.rerender(<Debounced value="abc" />);
    await flush(150);
    expect(seen.at(-1)).toBe("a");
    await flush(50);
    expect(seen.at(-1)).toBe("abc");
    expect(seen).not.toContain("ab");
  });
});

function Sized({ element }: { element: Element | null }) {
  const size = useElementSize(element);
  seen.push(size);
  return null;
}

describe("useElementSize", () => {
  it("starts at 0 × 0 and measures the element at once", async () => {
    const el = document.createElement("div");
    Object.defineProperty(el, "clientWidth", { value: 320 });
    Object.defineProperty(el, "clientHeight", { value: 200 });
    view = await render(<Sized element={null} />);
    expect(seen.at(-1)).toEqual({ width: 0, height: 0 });
    await view.rerender(<Sized element={el} />);
    expect(seen.at(-1)).toEqual({ width: 320, height: 200 });
  });
});

let busyRun: ((work: () => Promise<unknown>) => void) | null = null;

function Busy() {
  const [busy, run] = useBusy();
  busyRun = run;
  seen.push(busy);
  return null;
}

describe("useBusy", () => {
  it.each([
    ["a piece of work that succeeds", (release: (ok: boolean) => void) => release(true)],
    ["a piece of work that fails", (release: (ok: boolean) => void) => release(false)],
  ])("is busy while %s runs and free once it settles", async (_, settle) => {
    view = await render(<Busy />);
    let release: (ok: boolean) => void = () => {};
    const work = () => new Promise((resolve, reject) => (release = (ok) => (ok ? resolve(1) : reject(new Error("weg")))));
    await act(async () => busyRun!(work));
    expect(seen.at(-1)).toBe(true);
    await act(async () => settle(release));
    expect(seen.at(-1)).toBe(false);
  });
});
