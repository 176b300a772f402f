// What a millimetre field shows while the user types into it. The field hands on each value
// its reading accepts, clamped as that reading clamps ("1" on the way to "150" hands on the
// least width); the text stays the user's for as long as the value is the one it handed on,
// whatever happens to focus, and a value set elsewhere (a preset, a reopened document) shows
// at once, with one decimal.
import { formatFixed } from "../texts/format";

export interface MmDraft {
  text: string;
  // The value the text stands for: the one it handed on, or the one the field held.
  value: number;
}

export function mmFieldText(draft: MmDraft | null, value: number): string {
  return draft !== null && draft.value === value ? draft.text : formatFixed(value, 1);
}

export function mmTyped(text: string, value: number, parse: (text: string) => number | null): { draft: MmDraft; handOn: number | null } {
  const v = parse(text);
  const handOn = v !== null && v !== value ? v : null;
  return { draft: { text, value: v ?? value }, handOn };
}
