import { describe, expect, it } from "vitest";
import {
  applyChosenFixes,
  buildReportChecks,
  exportPixelSize,
  findingText,
  motifPx,
  sortChecks,
  summarizeChecks,
  type PrintFinding,
  type PrintRuleId,
  type ProfileInput,
  type CheckId,
  type ReportCheck,
  type ReportInput,
  type RuleParams,
} from "../../../src/model/printRules";

const profile: ProfileInput = {
  targetDpi: 300,
  minPxPerSide: 500,
  maxPxPerSide: 10000,
  printAreaMm: { width: 300.5, height: 400 },
  warnFileBytes: 30 * 1048576,
  maxFileBytes: 100 * 1048576,
  alpha: { warnShare: 0.05 },
  strokes: { warnBelowPx: 9 },
};

function report(over: Partial<ReportInput> = {}): ReportInput {
  return {
    file: { format: "png", widthPx: 3000, heightPx: 2000, fileBytes: 2_621_440 },
    alpha: { present: true, semiAreaShareOfVisible: 0.0123, ghostPixelCount: 0 },
    color: { profile: "srgb" },
    placement: { effectiveDpi: 299.6, plannedWidthMm: 254.4, plannedHeightMm: 169.64 },
    minStrokePx: 12,
    garment: { colorId: "schwarz", underbase: true },
    findings: [],
    ...over,
  };
}

// Any rule with empty parameters, as an older core or a hand-made report may send.
const finding = (ruleId: PrintRuleId, severity: PrintFinding["severity"], fix: PrintFinding["fix"] = null): PrintFinding =>
  ({ ruleId, severity, fix, params: {}, region: null }) as unknown as PrintFinding;

const states = (checks: ReportCheck[]) => Object.fromEntries(checks.map((c) => [c.id, c.state]));

describe("buildReportChecks", () => {
  it("gives eleven ok rows for a clean report, in group order, with their texts", () => {
    const checks = buildReportChecks(report(), profile);
    expect(checks.map((c) => c.id)).toEqual([
      "format", "size", "resolution", "fit", "alphaBg", "semi", "ghost", "strokes", "color", "fileSize", "contrast",
    ]);
    expect(checks.every((c) => c.state === "ok" && c.notCheckedWhy === null)).toBe(true);
    expect(checks.map((c) => [c.title, c.measured, c.limit])).toEqual([
      ["Dateiformat", "PNG", "nötig: PNG mit Transparenz"],
      ["Pixelmaße", "3000 × 2000 px", "erlaubt 500–10000 px je Seite"],
      ["Auflösung bei Druckgröße", "300 dpi bei 254 mm", "nötig ≥ 300 dpi"],
      ["Passt auf Druckfläche", "254,4 × 169,6 mm", "erlaubt ≤ 300,5 × 400 mm"],
      ["Transparenter Hintergrund", "Alphakanal vorhanden", "nötig: durchsichtig"],
      ["Halbtransparenz", "1,2 %", "erlaubt ≤ 5,0 %"],
      ["Geisterpixel", "0 Pixel", "erlaubt: keine"],
      ["Linienstärke", "1,0 mm", "nötig ≥ 0,8 mm"],
      ["Farbraum", "sRGB", "erlaubt: Adobe RGB oder sRGB"],
      ["Dateigröße", "2,5 MB", "erlaubt ≤ 100 MB, Hinweis ab 30 MB"],
      ["Kontrast zum Textil", "kein Befund", "nötig: ausreichend"],
    ]);
    expect(summarizeChecks(checks)).toEqual({ errors: 0, warnings: 0, infos: 0, unchecked: 0, satisfied: 11, verdict: "ok" });
  });

  it.each<[string, Partial<ReportInput>, string, string]>([
    ["jpeg", { file: { format: "jpeg", widthPx: 1, heightPx: 1, fileBytes: 1 } }, "format", "JPEG"],
    ["webp", { file: { format: "webp", widthPx: 1, heightPx: 1, fileBytes: 1 } }, "format", "WEBP"],
    ["no alpha", { alpha: { present: false, semiAreaShareOfVisible: 0.3, ghostPixelCount: 0 } }, "alphaBg", "kein Alphakanal"],
    ["no alpha semi", { alpha: { present: false, semiAreaShareOfVisible: 0.3, ghostPixelCount: 0 } }, "semi", "—"],
    ["no strokes", { minStrokePx: null }, "strokes", "—"],
    ["no garment", { garment: null }, "contrast", "—"],
    ["cmyk", { color: { profile: "cmyk" } }, "color", "CMYK"],
    ["none", { color: { profile: "none" } }, "color", "ohne Profil"],
    ["display p3", { color: { profile: "displayP3" } }, "color", "Display P3"],
    ["adobe", { color: { profile: "adobeRgb" } }, "color", "Adobe RGB"],
    ["gray", { color: { profile: "gray" } }, "color", "Graustufen"],
    ["other", { color: { profile: "other" } }, "color", "anderes Profil"],
    ["low contrast", { findings: [finding("contrast.lowOnGarment", "warning")] }, "contrast", "geringer Kontrast"],
    ["16 bit", { findings: [finding("format.notUploadable", "info"), finding("format.bitDepth16", "warning")] }, "format", "PNG · 16 Bit pro Kanal"],
    ["only an info", { findings: [finding("format.notUploadable", "info")] }, "format", "PNG"],
  ])("measures %s", (_what, over, id, measured) => {
    expect(buildReportChecks(report(over), profile).find((c) => c.id === id)?.measured).toBe(measured);
  });

  it("leaves strokes and contrast open only without measure and without findings", () => {
    const open = buildReportChecks(report({ minStrokePx: null }), profile);
    const strokes = open.find((c) => c.id === "strokes");
    expect(strokes?.state).toBe("open");
    expect(strokes?.notCheckedWhy).toBe("Die Linienstärke wird in dieser Version nicht gemessen.");
    expect(summarizeChecks(open)).toMatchObject({ unchecked: 1, satisfied: 10, verdict: "warning" });

    const noGarment = buildReportChecks(report({ garment: null }), profile).find((c) => c.id === "contrast");
    expect(noGarment).toMatchObject({ state: "open", notCheckedWhy: null });

    const withFindings = buildReportChecks(
      report({ minStrokePx: null, garment: null, findings: [finding("detail.thinLines", "warning"), finding("contrast.lowOnGarment", "info")] }),
      profile,
    );
    expect(states(withFindings)).toMatchObject({ strokes: "warning", contrast: "info" });
  });

  it("leaves the pixel rules unchecked when the core read no pixels, not when the image is empty", () => {
    const pixelRows = ["resolution", "fit", "alphaBg", "semi", "ghost", "contrast"];
    const unread = buildReportChecks(report({ trimmedPx: null }), profile);
    for (const c of unread.filter((x) => pixelRows.includes(x.id)))
      expect([c.id, c.state, c.notCheckedWhy]).toEqual([c.id, "open", expect.stringContaining("nicht lesen")]);
    expect(states(unread)).toMatchObject({ format: "ok", size: "ok", color: "ok" });
    const found = buildReportChecks(report({ trimmedPx: null, findings: [finding("alpha.missing", "error")] }), profile);
    expect(states(found)).toMatchObject({ alphaBg: "error", semi: "open" });
    const empty = buildReportChecks(report({ trimmedPx: null, findings: [finding("layout.empty", "error")] }), profile);
    expect(states(empty)).toMatchObject({ resolution: "ok", semi: "ok" });
    expect(states(buildReportChecks(report({ trimmedPx: { width: 10, height: 10 } }), profile))).toMatchObject({ resolution: "ok" });
  });

  describe("a CMYK report, which carries no pixels, no motif and no layout", () => {
    const cmyk = report({
      file: { format: "tiff", widthPx: 2400, heightPx: 3000, fileBytes: 9_000_000 },
      alpha: { present: false, semiAreaShareOfVisible: 0, ghostPixelCount: 0 },
      color: { profile: "cmyk" },
      placement: { effectiveDpi: 0, plannedWidthMm: 280, plannedHeightMm: 0 },
      minStrokePx: null,
      trimmedPx: null,
      findings: [finding("format.notUploadable", "info"), finding("color.cmyk", "error")],
    });
    const checks = buildReportChecks(cmyk, profile);
    const why = "Das Bild ist CMYK: Seine Bildpunkte werden für die Prüfung nicht gelesen, die Regel ist nicht geprüft.";

    it.each<[CheckId, ReportCheck["state"], string | null]>([
      ["format", "info", null],
      ["size", "ok", null],
      ["resolution", "open", why],
      ["fit", "open", why],
      ["alphaBg", "open", why],
      ["semi", "open", why],
      ["ghost", "open", why],
      ["strokes", "open", "Die Linienstärke wird in dieser Version nicht gemessen."],
      ["color", "error", null],
      ["fileSize", "ok", null],
      ["contrast", "open", why],
    ])("row %s is %s", (id, state, reason) => {
      expect(checks.find((c) => c.id === id)).toMatchObject({ state, notCheckedWhy: reason });
    });

    it("stays an error and sizes the export from the header, never with a height of 0", () => {
      expect(summarizeChecks(checks)).toMatchObject({ verdict: "error", errors: 1, unchecked: 7 });
      expect(motifPx(cmyk)).toEqual({ width: 2400, height: 3000 });
      expect(exportPixelSize(280, motifPx(cmyk), false)).toEqual({ outW: 2400, outH: 3000 });
      expect(exportPixelSize(100, motifPx(cmyk), false)).toEqual({ outW: 1181, outH: 1476 });
      // A read but empty image has no motif to size.
      expect(motifPx(report({ trimmedPx: null, findings: [finding("layout.empty", "error")] }))).toBeNull();
      expect(motifPx(report({ trimmedPx: { width: 10, height: 20 } }))).toEqual({ width: 10, height: 20 });
    });
  });

  it("takes the worst severity, keeps report order and ignores unknown rule ids", () => {
    const warn = finding("layout.exceedsSafeArea", "warning");
    const err = finding("layout.exceedsPrintArea", "error");
    const unknown = { ...finding("layout.empty", "error"), ruleId: "layout.future" } as unknown as PrintFinding;
    const checks = buildReportChecks(report({ findings: [warn, unknown, err, finding("color.grayscale", "info")] }), profile);
    const fit = checks.find((c) => c.id === "fit");
    expect(fit?.state).toBe("error");
    expect(fit?.findings).toEqual([warn, err]);
    expect(states(checks)).toMatchObject({ color: "info", format: "ok" });
    expect(checks.flatMap((c) => c.findings)).not.toContain(unknown);
  });
});

describe("applyChosenFixes", () => {
  const build = (findings: PrintFinding[]) => buildReportChecks(report({ findings }), profile);

  it("turns a row into info when every serious finding has a chosen fix", () => {
    const checks = applyChosenFixes(build([finding("alpha.semiTransparent", "warning", "semiTransparency")]), ["semiTransparency"]);
    expect(checks.find((c) => c.id === "semi")?.state).toBe("info");
    expect(summarizeChecks(checks)).toEqual({ errors: 0, warnings: 0, infos: 1, unchecked: 0, satisfied: 11, verdict: "ok" });
  });

  it.each<[string, PrintFinding[], string[], string, string]>([
    ["one of two fixed", [finding("color.nearBlack", "warning", "nearBlackToPureBlack"), finding("color.cmyk", "warning")], ["nearBlackToPureBlack"], "color", "warning"],
    ["fix not chosen", [finding("alpha.ghostPixels", "warning", "cleanGhostPixels")], ["semiTransparency"], "ghost", "warning"],
    ["error fixed", [finding("alpha.ghostPixels", "error", "cleanGhostPixels")], ["cleanGhostPixels"], "ghost", "info"],
    ["only info", [finding("color.grayscale", "info", "colorProfile")], ["colorProfile"], "color", "info"],
    ["fixed beside info", [finding("color.grayscale", "info"), finding("color.profileDiffers", "warning", "colorProfile")], ["colorProfile"], "color", "info"],
  ])("%s", (_what, findings, chosen, id, state) => {
    const checks = applyChosenFixes(build(findings), chosen as never);
    expect(checks.find((c) => c.id === id)?.state).toBe(state);
  });

  it("leaves open rows open and accepts a set", () => {
    const checks = applyChosenFixes(buildReportChecks(report({ minStrokePx: null }), profile), new Set(["semiTransparency"] as const));
    expect(checks.find((c) => c.id === "strokes")?.state).toBe("open");
  });
});

describe("summarizeChecks and sortChecks", () => {
  const row = (id: ReportCheck["id"], state: ReportCheck["state"]): ReportCheck => ({
    id, state, findings: [], notCheckedWhy: null, title: id, measured: "", limit: "",
  });

  it("sorts by state and keeps group order on ties", () => {
    const rows = [row("format", "ok"), row("fit", "error"), row("ghost", "info"), row("strokes", "open"), row("color", "warning")];
    expect(sortChecks(rows).map((c) => c.id)).toEqual(["fit", "color", "ghost", "strokes", "format"]);
    expect(rows[0]?.id).toBe("format");
    const ties = [row("size", "warning"), row("format", "warning"), row("color", "warning")];
    expect(sortChecks(ties).map((c) => c.id)).toEqual(["format", "size", "color"]);
  });

  it.each<[ReportCheck["state"][], Partial<ReturnType<typeof summarizeChecks>>]>([
    [["error", "warning", "open", "ok"], { errors: 1, warnings: 1, unchecked: 1, satisfied: 1, verdict: "error" }],
    [["warning", "info", "ok"], { warnings: 1, infos: 1, satisfied: 2, verdict: "warning" }],
    [["info", "ok"], { infos: 1, satisfied: 2, verdict: "ok" }],
    [["open", "ok"], { unchecked: 1, satisfied: 1, verdict: "warning" }],
  ])("summarizes %j", (list, expected) => {
    expect(summarizeChecks(list.map((s) => row("format", s)))).toMatchObject(expected);
  });
});

describe("exportPixelSize", () => {
  it.each<[number, { width: number; height: number } | null, boolean, { outW: number; outH: number }]>([
    [280, { width: 2000, height: 3000 }, false, { outW: 2000, outH: 3000 }],
    [280, { width: 2000, height: 3000 }, true, { outW: 3307, outH: 4961 }],
    [100, { width: 2000, height: 1000 }, false, { outW: 1181, outH: 591 }],
    [0.01, null, false, { outW: 1, outH: 0 }],
    [100, { width: 0, height: 50 }, true, { outW: 1181, outH: 0 }],
    [100, { width: 5000, height: 1 }, false, { outW: 1181, outH: 1 }],
  ])("%s mm over %j, upscale %s", (mm, trimmed, up, expected) => {
    expect(exportPixelSize(mm, trimmed, up)).toEqual(expected);
  });
});

describe("findingText", () => {
  // Loosely typed on purpose: the texts must also cope with missing or mistyped parameters.
  const t = (ruleId: PrintRuleId, params: Record<string, number | string> = {}) =>
    findingText({ ruleId, params } as unknown as RuleParams);

  it.each<[PrintRuleId, Record<string, number | string>, string, string]>([
    ["format.unreadable", {}, "Datei nicht lesbar", "Die Datei lässt sich nicht öffnen. Exportiere sie aus dem Programm als PNG mit 8 Bit."],
    ["format.notUploadable", {}, "Format wird gewandelt", "TIFF und WebP lädt Shirtigo nicht an. Der Export wandelt sie in PNG."],
    ["format.jpegNoAlpha", {}, "JPEG ohne Transparenz", "Ein JPEG hat keinen durchsichtigen Hintergrund: Der weiße Kasten würde mitgedruckt. Exportiere das Motiv als PNG mit Transparenz."],
    ["format.animated", {}, "Animierte PNG", "Nur das erste Bild zählt. Exportiere das Motiv als einfaches PNG."],
    ["format.interlaced", {}, "Verschachtelte PNG", "Shirtigo lehnt verschachtelte (interlaced) Dateien ab. Der Export speichert sie normal."],
    ["format.bitDepth16", {}, "16 Bit pro Kanal", "Der Export rechnet auf 8 Bit um. Farben bleiben für den Druck gleich."],
    ["format.indexed", {}, "Indizierte Farben", "Die Datei nutzt eine Farbpalette. Der Export wandelt sie in RGB."],
    ["size.belowMinPixels", { widthPx: 400, heightPx: 12000, minPx: 500 }, "Zu wenige Pixel", "400 × 12000 px: Je Seite braucht es mindestens 500 px."],
    ["size.aboveMaxPixels", { widthPx: 12000, heightPx: 400, maxPx: 10000 }, "Zu viele Pixel", "12000 × 400 px: Je Seite sind höchstens 10000 px erlaubt."],
    ["file.tooLarge", { fileBytes: 157286400, limitBytes: 104857600 }, "Datei sehr groß", "150 MB bei einer Grenze von 100 MB. Schneide leere Ränder ab oder packe verlustfrei stärker."],
    ["resolution.tooLow", { effectiveDpi: 120, maxWidthMm: 101.6 }, "Auflösung zu niedrig", "Nur 120 dpi bei dieser Druckbreite, unter 150 dpi druckt unscharf. Verringere die Breite auf höchstens 101,6 mm oder lege das Motiv größer an."],
    ["resolution.belowTarget", { effectiveDpi: 200, targetDpi: 300, maxWidthMm: 169 }, "Unter 300 dpi", "200 dpi bei dieser Druckbreite, Ziel sind 300 dpi. Bis 169 mm Breite bleibt die Auflösung gut."],
    ["resolution.metadataMismatch", { dpi: 72 }, "Auflösung in der Datei falsch", "Die Datei nennt 72 dpi. Der Export schreibt 300 dpi."],
    ["resolution.upscaleNeeded", {}, "Hochrechnen nötig", "Für 300 dpi müsste das Motiv hochgerechnet werden. Das erfindet keine Details. Besser: als Vektor aus Inkscape exportieren."],
    ["layout.empty", {}, "Kein Motiv gefunden", "Die Datei enthält keine sichtbaren Pixel."],
    ["layout.exceedsPrintArea", { widthMm: 310, heightMm: 420.25, areaWidthMm: 300.5, areaHeightMm: 400 }, "Größer als die Druckfläche", "310 mm × 420,3 mm passen nicht in 300,5 mm × 400 mm. Verringere die Druckbreite."],
    ["layout.exceedsSafeArea", { widthMm: 290, heightMm: 380, safeWidthMm: 280, safeHeightMm: 370.5 }, "Über die Sicherheitsfläche hinaus", "290 mm × 380 mm ragen über 280 mm × 370,5 mm hinaus. Auf kleinen Größen kann das Motiv angeschnitten werden."],
    ["layout.touchesEdge", {}, "Motiv berührt den Rand", "Der Export schneidet transparente Ränder ohnehin ab; hier ist nichts zu tun."],
    ["color.cmyk", {}, "CMYK-Datei", "CMYK-Bilder lassen sich hier nicht exportieren. Exportiere das Motiv aus dem Programm in RGB (Adobe RGB oder sRGB) und prüfe es neu."],
    ["color.noProfile", {}, "Kein Farbprofil", "Der Export nimmt sRGB an."],
    ["color.unsupportedProfile", {}, "Farbprofil nicht unterstützt", "Der Export rechnet das Profil in Adobe RGB um."],
    ["color.profileDiffers", { from: "Display P3", to: "Adobe RGB" }, "Profil wird umgerechnet", "Display P3 wird nach Adobe RGB umgerechnet. Shirtigo empfiehlt Adobe RGB, akzeptiert aber auch sRGB."],
    ["color.grayscale", {}, "Graustufen", "Das Motiv wird in Grautönen gedruckt."],
    ["color.nearBlack", {}, "Fast-Schwarz", "Fast-Schwarz bekommt eine weiße Unterlage, reines Schwarz (#000000) nicht. Der Export kann auf Reinschwarz setzen."],
    ["alpha.missing", {}, "Kein Alphakanal", "Ohne Transparenz wird das ganze Rechteck gedruckt. Exportiere das Motiv als PNG mit durchsichtigem Hintergrund."],
    ["alpha.opaqueBackground", {}, "Deckender Hintergrund", "Der Hintergrund würde als Fläche mitgedruckt. Entferne ihn, zum Beispiel unter Freistellen."],
    ["alpha.semiTransparent", { sharePercent: 12.34 }, "Halbtransparente Flächen", "12,3 % der sichtbaren Pixel sind halbtransparent. Auf farbigem Textil gibt das einen grauen Schleier, bei DTF druckt es gar nicht. Runde die Transparenz auf 0 oder 100 %."],
    ["alpha.ghostPixels", { count: 1234 }, "Geisterpixel", "1234 fast unsichtbare Pixel liegen außerhalb des Motivs und würden den Zuschnitt vergrößern."],
    ["detail.thinLines", { minStrokeMm: 0.42 }, "Sehr dünne Linien", "Die dünnste Linie ist 0,4 mm breit, empfohlen sind mindestens 0,8 mm. Dünne Linien gehen im Druck verloren."],
    ["contrast.lowOnGarment", { garment: "Schwarz" }, "Wenig Kontrast zum Textil", "Ein großer Teil des Motivs hebt sich kaum von „Schwarz“ ab. Wähle eine andere Textilfarbe oder färbe das Motiv um."],
  ])("%s", (ruleId, params, title, detail) => {
    expect(t(ruleId, params)).toEqual({ title, detail });
  });

  it.each<[PrintRuleId, Record<string, number | string>, string]>([
    ["size.belowMinPixels", {}, "0 × 0 px: Je Seite braucht es mindestens 0 px."],
    ["file.tooLarge", {}, "0 B bei einer Grenze von 0 B. Schneide leere Ränder ab oder packe verlustfrei stärker."],
    ["layout.exceedsPrintArea", {}, "0 mm × 0 mm passen nicht in 0 mm × 0 mm. Verringere die Druckbreite."],
    ["color.profileDiffers", {}, "sRGB wird nach Adobe RGB umgerechnet. Shirtigo empfiehlt Adobe RGB, akzeptiert aber auch sRGB."],
    ["contrast.lowOnGarment", {}, "Ein großer Teil des Motivs hebt sich kaum von „“ ab. Wähle eine andere Textilfarbe oder färbe das Motiv um."],
    ["contrast.lowOnGarment", { garment: 7 }, "Ein großer Teil des Motivs hebt sich kaum von „7“ ab. Wähle eine andere Textilfarbe oder färbe das Motiv um."],
    ["alpha.ghostPixels", { count: "x" }, "0 fast unsichtbare Pixel liegen außerhalb des Motivs und würden den Zuschnitt vergrößern."],
  ])("reads missing parameters of %s as 0 or empty", (ruleId, params, detail) => {
    expect(t(ruleId, params).detail).toBe(detail);
  });

  it("stops on an unknown rule id", () => {
    expect(() => findingText({ ruleId: "layout.future", params: {} } as unknown as RuleParams)).toThrow(/PrintRuleId/);
  });
});
