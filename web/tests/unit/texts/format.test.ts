import { describe, expect, it } from "vitest";
import {
  formatBytes,
  formatDownloadSize,
  formatDate,
  formatDateTime,
  formatFixed,
  formatInt,
  formatMegabytes,
  formatPercent,
  formatPixels,
  formatRate,
  formatRelativeDay,
  formatTime,
  groupHex,
  parseDecimal,
  roundTo,
  clamp,
  shortHash,
  truncateMiddle,
  truncatePath,
  fitPath,
  sumDownloadSizes,
  knownChecksum,
  formatLoaded,
  texts,
  counted,
  NOUNS,
  type Noun,
} from "../../../src/texts";

const MiB = 1024 * 1024;

describe("number formatting", () => {
  it.each([
    [formatInt(1234567), "1.234.567"],
    [formatInt(999), "999"],
    [formatInt(1000), "1.000"],
    [formatInt(1234.6), "1.235"],
    [formatInt(-1234567), "-1.234.567"],
    [formatInt(-0.4), "0"],
    [formatFixed(1234.5, 2), "1234,50"],
    [formatFixed(1234.5), "1235"],
    [formatFixed(1.005, 2), "1,01"],
    [formatFixed(-0.04, 1), "0,0"],
    [formatFixed(Number.NaN, 1), "—"],
    [formatPixels(1080.4, 1349.6), "1080 × 1350 px"],
    [formatPercent(0.125), "12,5 %"],
    [formatPercent(1, 0), "100 %"],
    [formatPercent(0.5), "50,0 %"],
  ])("%s is %s", (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1,5 KB"],
    [2 * MiB, "2 MB"],
    [120 * MiB, "120 MB"],
    [100 * MiB, "100 MB"],
    [99.96 * 1024, "100 KB"],
    [1.25 * 1024 * MiB, "1,3 GB"],
    [2048 * 1024 * MiB * 1024, "2048 TB"],
    [-1, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("formatBytes(%s) is %s", (n, expected) => {
    expect(formatBytes(n)).toBe(expected);
  });

  it("shows a download size of 0 as unknown, in every line that names it", () => {
    expect(formatDownloadSize(0)).toBeNull();
    expect(formatDownloadSize(1536)).toBe("1,5 KB");
    expect(texts.install.sizeLine(formatDownloadSize(0), "2 MB", "/", "9 GB")).toBe(
      "Downloadgröße unbekannt · 2 MB auf dem Datenträger · frei auf / 9 GB",
    );
    expect(texts.install.sizeLine(formatDownloadSize(1024), "2 MB", "/", "9 GB")).toBe(
      "1 KB laden · 2 MB auf dem Datenträger · frei auf / 9 GB",
    );
    expect(texts.programs.remove.managedText("~/Programme/krita", formatDownloadSize(0), "Krita")).toBe(
      "Gelöscht wird ~/Programme/krita. Deine Krita-Dateien und die Einrichtung bleiben.",
    );
  });

  it.each([
    [1048576, "1"],
    [150 * MiB, "150"],
    [1.5 * MiB, "1,5"],
    [99.94 * MiB, "99,9"],
    [0, "0"],
  ])("formatMegabytes(%s) is %s", (n, expected) => {
    expect(formatMegabytes(n)).toBe(expected);
  });

  it("writes rates, clamps and rounds", () => {
    expect(formatRate(1536)).toBe("1,5 KB/s");
    expect(clamp(250, 50, 200)).toBe(200);
    expect(clamp(10, 50, 200)).toBe(50);
    expect(roundTo(1.2345, 2)).toBe(1.23);
    expect(roundTo(2.5)).toBe(3);
  });
});

describe("reading a typed number", () => {
  it.each<[string, number | null]>([
    ["150", 150],
    ["75,5", 75.5],
    ["75,", 75],
    [",5", 0.5],
    [" -12 ", -12],
    ["-", null],
    ["1,2,3", null],
    ["1e3", null],
    ["0x10", null],
    ["Infinity", null],
    ["", null],
  ])("reads %j as %s", (text, expected) => {
    expect(parseDecimal(text)).toBe(expected);
  });
});

describe("dates and times", () => {
  const tz = "Europe/Berlin";
  it.each([
    [formatDate("2026-03-05T10:07:00Z", tz), "05.03.2026"],
    [formatTime("2026-03-05T10:07:00Z", tz), "11:07"],
    [formatTime("2026-07-05T22:30:00Z", tz), "00:30"],
    [formatDateTime("2026-12-31T23:59:00Z", tz), "01.01.2027 00:59"],
    [formatDateTime("2026-12-31T23:59:00Z", "UTC"), "31.12.2026 23:59"],
    [formatDate("kein Datum", tz), "—"],
  ])("%s is %s", (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    ["same day", "2026-03-05T08:15:00Z", "2026-03-05T20:00:00Z", "heute 09:15"],
    ["late yesterday seen after midnight", "2026-03-05T22:50:00Z", "2026-03-05T23:10:00Z", "gestern"],
    ["two days back", "2026-03-03T12:00:00Z", "2026-03-05T12:00:00Z", "03.03.2026"],
    ["across the spring clock change", "2026-03-28T12:00:00Z", "2026-03-29T12:00:00Z", "gestern"],
    ["in the future", "2026-03-06T12:00:00Z", "2026-03-05T12:00:00Z", "06.03.2026"],
  ])("formatRelativeDay: %s", (_name, t, now, expected) => {
    expect(formatRelativeDay(t, now, tz)).toBe(expected);
  });
});

describe("texts and digests", () => {
  it("groups hex text in fours", () => {
    expect(groupHex("")).toEqual([]);
    expect(groupHex("0123456789")).toEqual(["0123", "4567", "89"]);
  });

  it.each([
    ["0123456789abcdef", "0123 4567 89ab cdef"],
    ["0123456789abcdef0123", "0123 4567 … cdef 0123"],
    ["a".repeat(60) + "beef", "aaaa aaaa … aaaa beef"],
  ])("shortHash(%s) is %s", (s, expected) => {
    expect(shortHash(s)).toBe(expected);
  });

  it.each([
    ["abcdefghij", 5, "ab…ij"],
    ["abcdefghij", 10, "abcdefghij"],
    ["abcdefghij", 2, "…j"],
    ["abcdefghij", 1, "…"],
    ["Größenänderung", 8, "Grö…rung"],
  ])("truncateMiddle(%s, %s) is %s", (s, n, expected) => {
    expect(truncateMiddle(s, n)).toBe(expected);
  });

  it.each([
    ["/home/anna/a.png", 40, "/home/anna/a.png"],
    ["/home/anna/Bilder/2026/Motive/hemd.png", 30, "/…/Motive/hemd.png"],
    ["C:\\Users\\anna\\Bilder\\Motive\\hemd.png", 30, "C:\\…\\Motive\\hemd.png"],
    ["Motive/ein-sehr-langer-dateiname.png", 20, "Motive/ein…iname.png"],
    ["/a/b/c/ein-sehr-langer-ordnername/und-datei.png", 20, "/…/ein-seh…datei.png"],
  ])("truncatePath(%s, %s) is %s", (p, n, expected) => {
    expect(truncatePath(p, n)).toBe(expected);
  });

  const saved = "~/Plovan Studio/Projekte/Sommer-Kollektion 2026/Export/Druck/motiv-900_76.2mm_300dpi.png";
  it.each([
    [saved, 100, saved],
    // Only the one segment after the first goes: the project stays in the line.
    [saved, 78, "~/…/Projekte/Sommer-Kollektion 2026/Export/Druck/motiv-900_76.2mm_300dpi.png"],
    [saved, 70, "~/…/Sommer-Kollektion 2026/Export/Druck/motiv-900_76.2mm_300dpi.png"],
    [saved, 40, "~/…/Druck/motiv-900_76.2mm_300dpi.png"],
    ["C:\\Users\\anna\\Projekte\\Sommer\\Druck\\hemd.png", 35, "C:\\…\\Projekte\\Sommer\\Druck\\hemd.png"],
    ["/a/b/c/ein-sehr-langer-ordnername/und-datei.png", 20, "/…/ein-seh…datei.png"],
  ])("fitPath(%s, %s) is %s", (p, n, expected) => {
    expect(fitPath(p, n)).toBe(expected);
    expect(Array.from(fitPath(p, n)).length).toBeLessThanOrEqual(n);
  });

  // Every view's saved line shortens the same way: the project stays where the room allows.
  const folder = "~/Plovan Studio/Projekte/Sommer-Kollektion 2026/Mockups/Hemden/Vorderseite";
  it.each([
    ["the cutout", texts.cutout.saved(saved), "Gespeichert: ~/…/Projekte/Sommer-Kollektion 2026/Export/Druck/motiv-900_76.2mm_300dpi.png"],
    ["the print check", texts.print.view.savedAt(saved, "76,2"), "Gespeichert: ~/…/Projekte/Sommer-Kollektion 2026/Export/Druck/motiv-900_76.2mm_300dpi.png · 76,2 mm breit"],
    ["the mockups", texts.mockup.saved(2, folder), "2 Mockups gespeichert in ~/…/Sommer-Kollektion 2026/Mockups/Hemden/Vorderseite"],
    ["the cutout, short", texts.cutout.saved("~/Bibliothek/Export/a.png"), "Gespeichert: ~/Bibliothek/Export/a.png"],
    [
      "the print check, Windows",
      texts.print.view.savedAt("C:\\Users\\anna\\Plovan Studio\\Projekte\\Sommer-Kollektion 2026\\Export\\Druck\\motiv-900_76.2mm_300dpi.png", "30,0"),
      "Gespeichert: C:\\…\\Projekte\\Sommer-Kollektion 2026\\Export\\Druck\\motiv-900_76.2mm_300dpi.png · 30,0 mm breit",
    ],
    ["the mockups, no file", texts.mockup.saved(1, ""), "1 Mockup gespeichert in "],
  ])("saved line of %s", (_view, line, expected) => {
    expect(line).toBe(expected);
  });
});

describe("download facts that may be unknown", () => {
  const MiB = 1024 * 1024;
  it.each<[(number | null | undefined)[], number | null]>([
    [[100 * MiB, 50 * MiB], 150 * MiB],
    [[100 * MiB, 0], null],
    [[null, 100 * MiB], null],
    [[undefined], null],
    [[], 0],
  ])("sumDownloadSizes(%j) is %s", (sizes, expected) => {
    expect(sumDownloadSizes(sizes)).toBe(expected);
  });

  it.each<[string | null, string | null]>([
    ["e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", null],
    ["E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", null],
    ["", null],
    [null, null],
    ["ab12", "ab12"],
  ])("knownChecksum(%s) is %s", (sha, expected) => {
    expect(knownChecksum(sha)).toBe(expected);
  });

  it.each<[number, number | null, string]>([
    [50 * MiB, 200 * MiB, "50 / 200 MB"],
    [50 * MiB, 0, "50 MB"],
    [512, null, "512 B"],
  ])("formatLoaded(%s, %s) is %s", (done, total, expected) => {
    expect(formatLoaded(done, total)).toBe(expected);
  });
});

describe("plural forms in the dictionary", () => {
  // Every noun of the table with 0, 1 and 2, then the texts that used to spell their own forms.
  it.each(Object.entries(NOUNS).flatMap(([noun, [one, many]]) => [0, 1, 2].map((n) => [noun as Noun, n, `${n} ${n === 1 ? one : many}`] as const)))(
    "counted(%s, %s) is %s",
    (noun, n, expected) => {
      expect(counted(n, noun)).toBe(expected);
    },
  );

  it.each([
    [0, "0 Dateien · 0 Projekte", "0 Dateien · 1,0 MB · 0 Projekte gefunden"],
    [1, "1 Datei · 1 Projekt", "1 Datei · 1,0 MB · 1 Projekt gefunden"],
    [2, "2 Dateien · 2 Projekte", "2 Dateien · 1,0 MB · 2 Projekte gefunden"],
  ])("the first start and the root choice count %s files and projects", (n, counts, found) => {
    expect(texts.onboarding.step2.counts(n, n)).toBe(counts);
    expect(texts.rootChoice.found(n, "1,0 MB", n)).toBe(found);
  });

  it.each([
    [0, "0 Dateien wurden von dir geändert."],
    [1, "1 Datei wurde von dir geändert."],
    [2, "2 Dateien wurden von dir geändert."],
  ])("setup conflict with %s files", (n, expected) => {
    expect(texts.errors.setupConflict.text(n)).toBe(expected);
  });

  it.each([
    [1, "1 Baustein wird angewendet", "1 Baustein angewendet"],
    [3, "3 Bausteine werden angewendet", "3 Bausteine angewendet"],
    [0, "0 Bausteine werden angewendet", "0 Bausteine angewendet"],
  ])("setup phase with %s components", (n, applying, applied) => {
    expect(texts.install.setupPhase.applying(n)).toBe(applying);
    expect(texts.install.setupPhase.applied(n)).toBe(applied);
  });

  it("counts and builds shared texts", () => {
    expect(texts.common.count(1, "Datei", "Dateien")).toBe("1 Datei");
    expect(texts.common.count(0, "Datei", "Dateien")).toBe("0 Dateien");
    expect(texts.common.windowTitle("Start")).toBe("Start – Plovan Studio");
    expect(texts.shell.closeRequest.text(1)).toMatch(/^Noch 1 Auftrag läuft\. .* wird er /);
    expect(texts.shell.closeRequest.text(2)).toMatch(/^Noch 2 Aufträge laufen\. .* werden sie /);
  });
});
