import { useEffect, useRef, useState } from "react";
import { texts } from "../texts";
import { formatFixed } from "../texts/format";
import { TextField } from "./forms";

// A millimetre field: it keeps the user's text while it has the focus (a comma or a point, half
// typed), hands on each value `parse` accepts, and shows the value with one decimal otherwise.
export function MmField({ label, value, testId, parse, onValue }: { label: string; value: number; testId: string; parse: (text: string) => number | null; onValue: (mm: number) => void }) {
  const [text, setText] = useState(formatFixed(value, 1));
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(formatFixed(value, 1));
  }, [value]);
  return (
    <div
      onFocus={() => (focused.current = true)}
      onBlur={() => {
        focused.current = false;
        setText(formatFixed(value, 1));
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
