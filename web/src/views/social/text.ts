// Breaking, wrapping and fitting the texts of a social image. Widths come from an injected
// measuring function, so the rules run the same under test as in the page.

export const EPS = 1e-6;
export const ELLIPSIS = "…";

export type Join = "space" | "soft" | "after" | "free" | "";

export interface Token {
  text: string;
  join: Join;
}

export type Measure = (text: string) => number;

// U+00A0, U+2007 and U+202F are missing on purpose: they hold their neighbours together.
const BREAKING_BLANKS = /^[ \t\f\v\u1680\u2000-\u2006\u2008-\u200A\u205F\u3000]+$/;
const DASHES = new Set(["-", "‐", "–", "—", "/"]);
const SOFT_HYPHEN = "\u00AD";

const wordSegmenter = new Intl.Segmenter("de", { granularity: "word" });
const graphemeSegmenter = new Intl.Segmenter("de", { granularity: "grapheme" });

export function graphemes(text: string): string[] {
  return Array.from(graphemeSegmenter.segment(text), (s) => s.segment);
}

export function segmentWords(paragraph: string): Token[] {
  const segments = Array.from(wordSegmenter.segment(paragraph));
  const tokens: Token[] = [];
  let current = "";
  let lastWordLike = false;
  const end = (join: Join) => {
    tokens.push({ text: current, join });
    current = "";
    lastWordLike = false;
  };
  segments.forEach((seg, index) => {
    if (BREAKING_BLANKS.test(seg.segment)) {
      if (current !== "") end("space");
      else if (tokens.length > 0) tokens[tokens.length - 1]!.join = "space";
      lastWordLike = false;
      return;
    }
    const wordLike = seg.isWordLike === true;
    const pieces = seg.segment.split(SOFT_HYPHEN);
    pieces.forEach((piece, p) => {
      if (piece !== "") {
        if (DASHES.has(piece) && current !== "") {
          current += piece;
          lastWordLike = false;
          const next = segments[index + 1];
          if (p === pieces.length - 1 && next?.isWordLike && !/^\p{Nd}/u.test(next.segment)) end("after");
        } else {
          if (wordLike && lastWordLike && current !== "") end("free");
          current += piece;
          lastWordLike = wordLike;
        }
      }
      if (p < pieces.length - 1 && current !== "") end("soft");
    });
  });
  if (current !== "") tokens.push({ text: current, join: "" });
  if (tokens.length > 0) tokens[tokens.length - 1]!.join = "";
  return tokens;
}

// The text of tokens [from, to] as one line: blanks only after `space` joins, a visible hyphen
// when the line ends at a soft hyphen.
function runText(tokens: readonly Token[], from: number, to: number, withHyphen: boolean): string {
  let text = "";
  for (let i = from; i <= to; i++) {
    text += tokens[i]!.text;
    if (i < to && tokens[i]!.join === "space") text += " ";
  }
  if (withHyphen && tokens[to]!.join === "soft") text += "-";
  return text;
}

export interface Wrap {
  lines: string[];
  brokeWord: boolean;
}

export function wrapParagraph(input: readonly Token[], width: number, measure: Measure): Wrap {
  const tokens = input.map((t) => ({ ...t }));
  const lines: string[] = [];
  let brokeWord = false;
  let i = 0;
  while (i < tokens.length) {
    let best = -1;
    for (let j = i; j < tokens.length; j++) {
      const bare = runText(tokens, i, j, false);
      if (measure(bare) > width + EPS) break;
      const softEnd = tokens[j]!.join === "soft";
      if (!softEnd || measure(bare + "-") <= width + EPS) best = j;
    }
    if (best >= 0) {
      lines.push(runText(tokens, i, best, true));
      i = best + 1;
      continue;
    }
    const token = tokens[i]!;
    const parts = graphemes(token.text);
    let take = 1;
    while (take < parts.length && measure(parts.slice(0, take + 1).join("")) <= width + EPS) take++;
    lines.push(parts.slice(0, take).join(""));
    brokeWord = true;
    const rest = parts.slice(take).join("");
    if (rest === "") i++;
    else token.text = rest;
  }
  return { lines, brokeWord };
}

export function wrapText(text: string, width: number, measure: Measure): Wrap {
  const trimmed = text.trim();
  if (trimmed === "") return { lines: [], brokeWord: false };
  const lines: string[] = [];
  let brokeWord = false;
  for (const paragraph of trimmed.split(/\r\n|\r|\n/)) {
    const tokens = segmentWords(paragraph);
    if (tokens.length === 0) {
      lines.push("");
      continue;
    }
    const wrap = wrapParagraph(tokens, width, measure);
    lines.push(...wrap.lines);
    brokeWord ||= wrap.brokeWord;
  }
  return { lines, brokeWord };
}

const TRAILING = /[\s,;:\-‐–—/]+$/u;

export function ellipsize(line: string, width: number, measure: Measure): string {
  let text = line.replace(TRAILING, "");
  for (;;) {
    if (text === "") return ELLIPSIS;
    if (measure(text + ELLIPSIS) <= width + EPS) return text + ELLIPSIS;
    const blank = text.search(/\s\S*$/u);
    if (blank > 0) text = text.slice(0, blank);
    else text = graphemes(text).slice(0, -1).join("");
    text = text.replace(TRAILING, "");
  }
}

export interface FitLimits {
  sizePx: number;
  minSizePx: number;
  maxLines: number;
  lineHeight: number;
  width: number;
  height: number;
}

export interface Fit {
  sizePx: number;
  lines: string[];
  truncated: boolean;
  overflowsHeight: boolean;
  brokeWord: boolean;
  // The sizes tried, in order: the bounded-work check reads it.
  tried: number[];
}

export function fitText(text: string, limits: FitLimits, measureAt: (sizePx: number) => Measure): Fit {
  const maxLines = Math.max(1, Math.floor(limits.maxLines));
  const largest = Math.max(limits.sizePx, 1);
  const smallest = Math.min(Math.max(limits.minSizePx, 1), largest);
  const factor = limits.lineHeight > 0 ? limits.lineHeight : 1;
  const wraps = new Map<number, Wrap>();
  const tried: number[] = [];
  const wrapAt = (size: number): Wrap => {
    let wrap = wraps.get(size);
    if (!wrap) {
      tried.push(size);
      wrap = wrapText(text, limits.width, measureAt(size));
      wraps.set(size, wrap);
    }
    return wrap;
  };
  const fits = (size: number) => {
    const w = wrapAt(size);
    return !w.brokeWord && w.lines.length <= maxLines && w.lines.length * size * factor <= limits.height + EPS;
  };
  const done = (size: number, extra: Partial<Fit> = {}): Fit => ({
    sizePx: size,
    lines: wrapAt(size).lines,
    truncated: false,
    overflowsHeight: false,
    brokeWord: wrapAt(size).brokeWord,
    tried,
    ...extra,
  });

  if (fits(largest)) return done(largest);
  const k = Math.ceil(largest - smallest - EPS);
  if (k > 0 && fits(smallest)) {
    let lo = 0;
    let hi = k - 1;
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      if (fits(smallest + mid)) lo = mid;
      else hi = mid - 1;
    }
    return done(smallest + lo);
  }
  const wrap = wrapAt(smallest);
  const capacity = Math.max(1, Math.min(maxLines, Math.floor((limits.height + EPS) / (smallest * factor))));
  const overflowsHeight = capacity * smallest * factor > limits.height + EPS;
  if (wrap.lines.length <= capacity) return done(smallest, { overflowsHeight });
  const lines = wrap.lines.slice(0, capacity);
  lines[capacity - 1] = ellipsize(lines[capacity - 1]!, limits.width, measureAt(smallest));
  return done(smallest, { lines, truncated: true, overflowsHeight });
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;

export function fontString(weight: number, sizePx: number, family: string): string {
  return `${weight} ${round3(sizePx)}px "${family.replace(/["\\]/g, (c) => `\\${c}`)}", sans-serif`;
}

export function letterSpacingPx(letterSpacingEm: number, sizePx: number): number {
  return round3(letterSpacingEm * sizePx);
}
