import { act, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { MmField } from "../../../src/components";
import { mmFieldText, mmTyped, type MmDraft } from "../../../src/components/mmField";
import { parseMm } from "../../../src/views/mockup/model";
import { render, type Rendered } from "../render";

// The mockup's width: 20 to 370 mm, clamped as it is read.
const width = (text: string) => parseMm(text, 20, 370);

// Types `keys` one by one into a field whose model takes every value handed on; gives what the
// field shows after each key and the values handed on.
function typeInto(start: number, keys: string, parse: (text: string) => number | null) {
  let value = start;
  let draft: MmDraft | null = null;
  let text = "";
  const shown: string[] = [];
  const handed: number[] = [];
  for (const key of keys) {
    text += key;
    const typed = mmTyped(text, value, parse);
    draft = typed.draft;
    if (typed.handOn !== null) {
      handed.push(typed.handOn);
      value = typed.handOn;
    }
    text = mmFieldText(draft, value);
    shown.push(text);
  }
  return { shown, handed, value, draft };
}

describe("typing into a millimetre field", () => {
  it.each<[string, number, string, (t: string) => number | null, string[], number[]]>([
    ["a width through values below the least", 280, "150", width, ["1", "15", "150"], [20, 150]],
    ["a German decimal, half typed", 60, "75,5", (t) => parseMm(t, 0, 450), ["7", "75", "75,", "75,5"], [7, 75, 75.5]],
    ["a negative offset from its sign", 0, "-12", (t) => parseMm(t, -120, 120), ["-", "-1", "-12"], [-1, -12]],
    ["a text that reads as nothing", 280, "ab", width, ["a", "ab"], []],
  ])("keeps the typed text of %s", (_what, start, keys, parse, shown, handed) => {
    const run = typeInto(start, keys, parse);
    expect(run.shown).toEqual(shown);
    expect(run.handed).toEqual(handed);
  });

  it("shows a value set elsewhere at once, and the value after leaving", () => {
    const run = typeInto(280, "1", width);
    expect(mmFieldText(run.draft, run.value)).toBe("1");
    expect(mmFieldText(run.draft, 210)).toBe("210,0");
    expect(mmFieldText(null, 150)).toBe("150,0");
  });
});

describe("MmField", () => {
  let view: Rendered | null = null;
  afterEach(async () => {
    await view?.unmount();
    view = null;
  });

  function Placed() {
    const [mm, setMm] = useState(280);
    return (
      <>
        <MmField label="Breite" value={mm} testId="w" parse={width} onValue={setMm} />
        <output>{mm}</output>
      </>
    );
  }

  // Keys arrive as input events only: the field must not rely on a focus event having come first.
  const key = async (input: HTMLInputElement, text: string) => {
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setValue.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };

  it("ends on the typed 150, not on the clamped 20 of its first key", async () => {
    view = await render(<Placed />);
    const input = view.container.querySelector<HTMLInputElement>('[data-testid="w"]')!;
    expect(input.value).toBe("280,0");
    for (const text of ["1", "15", "150"]) {
      await key(input, text);
      expect(input.value).toBe(text);
    }
    expect(view.container.querySelector("output")!.textContent).toBe("150");
    await act(async () => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(input.value).toBe("150,0");
  });
});
