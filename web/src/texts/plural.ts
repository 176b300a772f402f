import { formatInt } from "./format";

// German has one singular form, used for exactly 1; every other count, 0 included, is plural.
export function plural(n: number, singular: string, pluralForm: string): string {
  return n === 1 ? singular : pluralForm;
}

export function count(n: number, singular: string, pluralForm: string): string {
  return n === 1 ? `1 ${singular}` : `${n} ${pluralForm}`;
}

// Every noun the page writes after a count, with its two forms, so that no text spells a form
// of its own and "1 Projekte" cannot come back.
export const NOUNS = {
  file: ["Datei", "Dateien"],
  project: ["Projekt", "Projekte"],
  hint: ["Hinweis", "Hinweise"],
  rule: ["Regel", "Regeln"],
  component: ["Baustein", "Bausteine"],
  backup: ["Sicherung", "Sicherungen"],
  mockup: ["Mockup", "Mockups"],
  image: ["Bild", "Bilder"],
} as const satisfies Record<string, readonly [string, string]>;

export type Noun = keyof typeof NOUNS;

// "1 Projekt", "0 Projekte", "1.204 Dateien": the count with digit grouping and its noun's form.
export function counted(n: number, noun: Noun): string {
  const [one, many] = NOUNS[noun];
  return `${formatInt(n)} ${plural(n, one, many)}`;
}
