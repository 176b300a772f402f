import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { rovingTarget, useRovingFocus } from "../../../src/components/rovingFocus";
import { render, type Rendered } from "../render";

describe("rovingTarget", () => {
  const grid = { count: 12, columns: 4 };
  it.each<[string, string, number, { count: number; columns?: number; horizontal?: boolean }, number | null]>([
    ["down in a grid clamps to the last item", "ArrowDown", 9, grid, 11],
    ["down in a grid moves a row", "ArrowDown", 1, grid, 5],
    ["up from the first row clamps to 0", "ArrowUp", 2, grid, 0],
    ["right in a grid", "ArrowRight", 3, grid, 4],
    ["right in a vertical list does nothing", "ArrowRight", 1, { count: 5 }, null],
    ["down in a horizontal list does nothing", "ArrowDown", 1, { count: 5, horizontal: true }, null],
    ["right in a horizontal list", "ArrowRight", 1, { count: 5, horizontal: true }, 2],
    ["down in a vertical list", "ArrowDown", 4, { count: 5 }, 4],
    ["Home", "Home", 7, grid, 0],
    ["End", "End", 0, grid, 11],
    ["other keys", "a", 0, grid, null],
  ])("%s", (_name, key, index, options, expected) => {
    expect(rovingTarget(key, index, options)).toBe(expected);
  });
});

function List(props: { onEnter?: (i: number) => void; onModEnter?: (i: number) => void }) {
  const roving = useRovingFocus({ count: 3, ...props });
  return (
    <ul {...roving.containerProps}>
      {[0, 1, 2].map((i) => (
        <li key={i} {...roving.itemProps(i)}>
          {i}
        </li>
      ))}
    </ul>
  );
}

describe("useRovingFocus", () => {
  let view: Rendered;
  afterEach(async () => view.unmount());

  const press = (el: Element, init: KeyboardEventInit) =>
    act(() => {
      el.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
    });

  it("keeps one tab stop and moves it with the arrows", async () => {
    view = await render(<List />);
    const items = () => Array.from(view.container.querySelectorAll("li"));
    expect(items().map((li) => li.tabIndex)).toEqual([0, -1, -1]);
    await press(items()[0]!, { key: "ArrowDown" });
    expect(items().map((li) => li.tabIndex)).toEqual([-1, 0, -1]);
    expect(items()[1]!.getAttribute("aria-selected")).toBe("true");
  });

  it.each([
    ["Enter with both handlers", { key: "Enter" }, true, ["enter 1"]],
    ["Ctrl+Enter with both handlers", { key: "Enter", ctrlKey: true }, true, ["mod 1"]],
    ["Ctrl+Enter with only onEnter", { key: "Enter", ctrlKey: true }, false, []],
  ])("%s", async (_name, init, withMod, expected) => {
    const calls: string[] = [];
    view = await render(
      <List onEnter={(i) => calls.push(`enter ${i}`)} onModEnter={withMod ? (i) => calls.push(`mod ${i}`) : undefined} />,
    );
    await press(view.container.querySelectorAll("li")[1]!, init);
    expect(calls).toEqual(expected);
  });
});
