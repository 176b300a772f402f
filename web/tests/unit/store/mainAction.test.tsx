import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainActionStore, resetStores, useMainAction } from "../../../src/store";
import { render, type Rendered } from "../render";

function Holder({ run }: { run: (() => void) | null }) {
  useMainAction(run);
  return null;
}

// Two holders at once, as a view and a bar inside it: `inner` mounts after `outer` and so takes over.
function Pair({ outer, inner }: { outer: (() => void) | null; inner: (() => void) | null }) {
  return (
    <>
      <Holder run={outer} />
      <Holder run={inner} />
    </>
  );
}

const runMain = () => mainActionStore.getState().run?.();

describe("the main action", () => {
  let view: Rendered;
  beforeEach(() => resetStores());
  afterEach(async () => view?.unmount());

  it("runs the latest function given and is free again once the holder lets go or goes", async () => {
    const a = vi.fn();
    const b = vi.fn();
    view = await render(<Holder run={a} />);
    await view.rerender(<Holder run={b} />);
    runMain();
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([0, 1]);
    await view.rerender(<Holder run={null} />);
    expect(mainActionStore.getState().run).toBeNull();
    await view.rerender(<Holder run={a} />);
    runMain();
    expect(a).toHaveBeenCalledOnce();
    await view.unmount();
    expect(mainActionStore.getState().run).toBeNull();
  });

  it("goes back to the holder before when the one that took it over lets go", async () => {
    const bar = vi.fn();
    const launch = vi.fn();
    view = await render(<Pair outer={bar} inner={null} />);
    await view.rerender(<Pair outer={bar} inner={launch} />);
    runMain();
    expect(launch).toHaveBeenCalledOnce();
    await view.rerender(<Pair outer={bar} inner={null} />);
    runMain();
    expect(bar).toHaveBeenCalledOnce();
    // The one below letting go first leaves the one on top in place.
    await view.rerender(<Pair outer={bar} inner={launch} />);
    await view.rerender(<Pair outer={null} inner={launch} />);
    runMain();
    expect(launch).toHaveBeenCalledTimes(2);
    expect(bar).toHaveBeenCalledOnce();
  });
});
