// A millimetre field: it keeps the user's text while it has the focus and shows the value, one
// decimal with a comma, otherwise. `parse` decides what a text means (clamps, refusals).
import { useEffect, useRef, useState } from "react";
import { texts } from "../texts";
import { formatFixed } from "../texts/format";
import { TextField } from "./forms";

const mm1 = (x: number) => formatFixed(x, 1);

export function MmField({ label, value, testId, parse, onValue }: { label: string; value: number; testId: string; parse: (text: string) => number | null; onValue: (mm: number) => void }) {
  const [text, setText] = useState(mm1(value));
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(mm1(value));
  }, [value]);
  return (
    <div
      onFocus={() => (focused.current = true)}
      onBlur={() => {
        focused.current = false;
        setText(mm1(value));
      }}
    >
      <TextField
        label={label}
        unit={texts.common.unitMm}
        value={text}
        testId={testId}
        onChange={(next) => {
          setText(next);
          const v = parse(next);
          if (v !== null && v !== value) onValue(v);
        }}
      />
    </div>
  );
}
