// German number, size, date and text formatting. Written by hand rather than through
// Intl.NumberFormat so that every output is the exact text the page promises (plain blanks,
// no narrow no-break spaces, the same on every engine).

const DASH = "—";

function withThousands(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ".");
}

export function formatInt(n: number): string {
  if (!Number.isFinite(n)) return DASH;
  const rounded = Math.round(n);
  const negative = rounded < 0;
  const text = withThousands(String(Math.abs(rounded)));
  return negative ? `-${text}` : text;
}

export function formatFixed(n: number, d = 0): string {
  if (!Number.isFinite(n)) return DASH;
  let text = roundTo(n, d).toFixed(d);
  // A value that rounds to zero never shows as "-0".
  if (/^-0(\.0*)?$/.test(text)) text = text.slice(1);
  return text.replace(".", ",");
}

// A number as typed: a decimal comma or point, blanks around it. Anything else, a second
// separator or an empty field included, reads as nothing rather than as a guess.
export function parseDecimal(text: string): number | null {
  const t = text.trim();
  if (!/^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) return null;
  const n = Number(t.replace(",", "."));
  return Number.isFinite(n) ? n : null;
}

function oneDecimalBelowHundred(value: number): string {
  const text = formatFixed(value, value < 100 ? 1 : 0);
  return text.endsWith(",0") ? text.slice(0, -2) : text;
}

export function formatPixels(w: number, h: number): string {
  return `${Math.round(w)} × ${Math.round(h)} px`;
}

export function formatPercent(f: number, d = 1): string {
  return `${formatFixed(f * 100, d)} %`;
}

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return DASH;
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  return `${oneDecimalBelowHundred(value)} ${BYTE_UNITS[unit]}`;
}

// A download's size as the core sends it: 0 is a size nobody knows (the catalog's value is a
// stand-in), and gives null rather than a figure that would be wrong.
export function formatDownloadSize(n: number): string | null {
  return n > 0 ? formatBytes(n) : null;
}

// The sum of download sizes, or null as soon as one part is unknown: a sum without that part
// would read as the whole.
export function sumDownloadSizes(sizes: readonly (number | null | undefined)[]): number | null {
  let sum = 0;
  for (const n of sizes) {
    if (n === null || n === undefined || !(n > 0)) return null;
    sum += n;
  }
  return sum;
}

// The digest of an empty file is what the catalog's stand-in artifacts carry; it is no checksum
// anybody could compare a download with.
const EMPTY_FILE_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

export function knownChecksum(sha256: string | null | undefined): string | null {
  const digest = sha256?.trim().toLowerCase() ?? "";
  return digest === "" || digest === EMPTY_FILE_SHA256 ? null : digest;
}

// Bytes loaded so far, with the total only where one is known.
export function formatLoaded(done: number, total: number | null | undefined): string {
  const size = total === null || total === undefined ? null : formatDownloadSize(total);
  return size === null ? formatBytes(done) : `${formatMegabytes(done)} / ${size}`;
}

export function formatMegabytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return DASH;
  return oneDecimalBelowHundred(n / 1_048_576);
}

export function formatRate(n: number): string {
  return `${formatBytes(n)}/s`;
}

export function clamp(v: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, v));
}

export function roundTo(v: number, d = 0): number {
  const factor = 10 ** d;
  // The epsilon keeps halves that binary floating point stores just below .5 (1.005) rounding up.
  return Math.round((v + Math.sign(v) * Number.EPSILON * Math.abs(v)) * factor) / factor;
}

// ---- dates and times ----

export type TimeInput = Date | number | string;

interface CalendarParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
}

const partFormatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(tz: string | undefined): Intl.DateTimeFormat {
  const key = tz ?? "";
  let f = partFormatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: tz,
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      hourCycle: "h23",
    });
    partFormatters.set(key, f);
  }
  return f;
}

function toDate(t: TimeInput): Date | null {
  const date = t instanceof Date ? t : new Date(t);
  return Number.isNaN(date.getTime()) ? null : date;
}

function calendarParts(date: Date, tz: string | undefined): CalendarParts {
  const parts: Record<string, number> = {};
  for (const p of formatterFor(tz).formatToParts(date)) {
    if (p.type !== "literal") parts[p.type] = Number(p.value);
  }
  return {
    year: parts.year ?? 0,
    month: parts.month ?? 0,
    day: parts.day ?? 0,
    hour: (parts.hour ?? 0) % 24,
    minute: parts.minute ?? 0,
  };
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatDate(t: TimeInput, tz?: string): string {
  const date = toDate(t);
  if (!date) return DASH;
  const p = calendarParts(date, tz);
  return `${two(p.day)}.${two(p.month)}.${p.year}`;
}

export function formatTime(t: TimeInput, tz?: string): string {
  const date = toDate(t);
  if (!date) return DASH;
  const p = calendarParts(date, tz);
  return `${two(p.hour)}:${two(p.minute)}`;
}

export function formatDateTime(t: TimeInput, tz?: string): string {
  if (!toDate(t)) return DASH;
  return `${formatDate(t, tz)} ${formatTime(t, tz)}`;
}

export function formatRelativeDay(t: TimeInput, now: TimeInput, tz?: string): string {
  const date = toDate(t);
  const reference = toDate(now);
  if (!date || !reference) return DASH;
  const a = calendarParts(date, tz);
  const b = calendarParts(reference, tz);
  const days = Math.round((Date.UTC(b.year, b.month - 1, b.day) - Date.UTC(a.year, a.month - 1, a.day)) / 86_400_000);
  if (days === 0) return `heute ${formatTime(date, tz)}`;
  if (days === 1) return "gestern";
  return formatDate(date, tz);
}

export function now(): Date {
  return new Date();
}

export function nowIso(): string {
  return new Date().toISOString();
}

// ---- texts and digests ----

export function groupHex(s: string): string[] {
  const groups: string[] = [];
  for (let i = 0; i < s.length; i += 4) groups.push(s.slice(i, i + 4));
  return groups;
}

export function shortHash(s: string): string {
  const groups = groupHex(s);
  if (groups.length <= 4) return groups.join(" ");
  return `${groups.slice(0, 2).join(" ")} … ${groups.slice(-2).join(" ")}`;
}

export function truncateMiddle(s: string, n: number): string {
  const chars = Array.from(s);
  if (chars.length <= n) return s;
  const keep = Math.max(0, n - 1);
  const tail = Math.ceil(0.45 * keep);
  const head = keep - tail;
  return `${chars.slice(0, head).join("")}…${tail > 0 ? chars.slice(-tail).join("") : ""}`;
}

export function truncatePath(p: string, n: number): string {
  if (Array.from(p).length <= n) return p;
  const sep = p.includes("\\") ? "\\" : "/";
  const segments = p.split(sep);
  if (segments.length <= 3) return truncateMiddle(p, n);
  const short = [segments[0], "…", ...segments.slice(-2)].join(sep);
  return Array.from(short).length > n ? truncateMiddle(short, n) : short;
}

// A path cut only as far as `n` needs: the first segment stays, then as many segments from the
// end as fit, so a saved file's project and folder stay readable where the room allows.
export function fitPath(p: string, n: number): string {
  if (Array.from(p).length <= n) return p;
  const sep = p.includes("\\") ? "\\" : "/";
  const segments = p.split(sep);
  for (let from = 2; from < segments.length - 2; from += 1) {
    const short = [segments[0], "…", ...segments.slice(from)].join(sep);
    if (Array.from(short).length <= n) return short;
  }
  return truncatePath(p, n);
}

// A number as the core sent it: no rounding and no digit grouping, only the decimal comma.
export function formatPlain(n: number): string {
  if (!Number.isFinite(n)) return "0";
  return String(n).replace(".", ",");
}
