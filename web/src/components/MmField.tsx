import { useState } from "react";
import { texts } from "../texts";
import { TextField } from "./forms";
import { mmFieldText, mmTyped, type MmDraft } from "./mmField";

// A millimetre field: a comma or a point, half typed, stays as typed; leaving the field shows
// the value with one decimal.
export function MmField({ label, value, testId, parse, onValue }: { label: string; value: number; testId: string; parse: (text: string) => number | null; onValue: (mm: number) => void }) {
  const [draft, setDraft] = useState<MmDraft | null>(null);
  return (
    <div onBlur={() => setDraft(null)}>
      <TextField
        label={label}
        unit={texts.common.unitMm}
        value={mmFieldText(draft, value)}
        testId={testId}
        onChange={(next) => {
          const typed = mmTyped(next, value, parse);
          setDraft(typed.draft);
          if (typed.handOn !== null) onValue(typed.handOn);
        }}
      />
    </div>
  );
}
