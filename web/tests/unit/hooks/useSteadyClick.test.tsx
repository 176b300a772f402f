import { act, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Button } from "../../../src/components";
import { type Rendered, render } from "../render";

// The first start's main button: "start all" turns into "go on" as soon as it is clicked.
function Flow({ log }: { log: string[] }) {
  const [started, setStarted] = useState(false);
  const label = started ? "Schon weitermachen" : "Alle laden und installieren";
  const run = () => {
    log.push(label);
    setStarted(true);
  };
  return (
    <Button meaning={label} onClick={run}>
      {label}
    </Button>
  );
}

let view: Rendered | null = null;
afterEach(async () => {
  await view?.unmount();
  view = null;
});

async function click(detail: number) {
  const button = view!.container.querySelector("button")!;
  await act(async () => {
    button.dispatchEvent(new MouseEvent("click", { bubbles: true, detail }));
  });
}

describe("a button whose meaning changes under the pointer", () => {
  it.each<[string, number[], string[]]>([
    ["ignores the second click of a double click", [1, 2], ["Alle laden und installieren"]],
    ["ignores the third click of a triple click too", [1, 2, 3], ["Alle laden und installieren"]],
    ["takes a new single click under the new meaning", [1, 2, 1], ["Alle laden und installieren", "Schon weitermachen"]],
    ["takes keyboard activation, which has no click sequence", [0, 0], ["Alle laden und installieren", "Schon weitermachen"]],
  ])("%s", async (_what, clicks, ran) => {
    const log: string[] = [];
    view = await render(<Flow log={log} />);
    for (const detail of clicks) await click(detail);
    expect(log).toEqual(ran);
  });

  it("runs every click of a double click while its meaning stays", async () => {
    const log: string[] = [];
    view = await render(
      <Button meaning="Weiter" onClick={() => log.push("x")}>
        Weiter
      </Button>,
    );
    await click(1);
    await click(2);
    expect(log).toEqual(["x", "x"]);
  });
});
