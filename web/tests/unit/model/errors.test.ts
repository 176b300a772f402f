import { describe, expect, it } from "vitest";
import { APP_ERROR_KINDS, type AppError, describeError, downloadFailureText, isAppError, normalizeError, unreachable } from "../../../src/model";

describe("normalizeError", () => {
  const busy = { kind: "busy", reason: "jobRunning", jobId: "j1" };
  it.each<[string, unknown, AppError]>([
    ["an AppError as it is", busy, busy as AppError],
    ["a text holding a busy error", JSON.stringify(busy), busy as AppError],
    [
      "a layer text",
      "Command library_scan not allowed by ACL",
      { kind: "internal", message: "Command library_scan not allowed by ACL", correlationId: "unbekannt" },
    ],
    [
      "a text holding JSON that is no AppError",
      '{"kind":"nonsense"}',
      { kind: "internal", message: '{"kind":"nonsense"}', correlationId: "unbekannt" },
    ],
    ["an error object", new TypeError("kaputt"), { kind: "internal", message: "kaputt", correlationId: "unbekannt" }],
    [
      "an object with an unknown kind",
      { kind: "teapot", message: "x" },
      { kind: "internal", message: "Unbekannter Fehler", correlationId: "unbekannt" },
    ],
    ["null", null, { kind: "internal", message: "Unbekannter Fehler", correlationId: "unbekannt" }],
    ["a number", 42, { kind: "internal", message: "Unbekannter Fehler", correlationId: "unbekannt" }],
  ])("turns %s into an AppError", (_name, input, expected) => {
    expect(normalizeError(input)).toEqual(expected);
  });

  it("accepts exactly the 34 kinds", () => {
    expect(APP_ERROR_KINDS).toHaveLength(34);
    for (const kind of APP_ERROR_KINDS) expect(isAppError({ kind })).toBe(true);
    expect(isAppError({ kind: 3 })).toBe(false);
    expect(isAppError("busy")).toBe(false);
  });
});

type Row = [AppError, string, string, string];

const NOTHING_CHANGED = "Es wurde nichts verändert.";
const NOTHING_LOADED = "Es wurde nichts geladen.";
const FILES_SAFE = "Deine Dateien sind nicht betroffen.";
const FILE_SAFE = "Deine Datei ist unverändert.";

const ROWS: Row[] = [
  [{ kind: "notFound", entity: "project", id: "p1" }, "Eintrag nicht gefunden", "Das Projekt gibt es nicht mehr. Die Ansicht war veraltet.", NOTHING_CHANGED],
  [{ kind: "invalidInput", field: "name", reason: "Leer" }, "Eingabe nicht gültig", "Das Feld „name“ passt nicht: Leer", NOTHING_CHANGED],
  [{ kind: "planExpired", planId: "x" }, "Die Übersicht vor dem Laden ist abgelaufen", "Sie gilt nur 10 Minuten, damit Zustimmung und Datei zusammenpassen.", "Es wurde nichts geladen."],
  [{ kind: "consentMismatch", planId: "x" }, "Zustimmung und Übersicht vor dem Laden passen nicht zusammen", "Die Angaben haben sich seit der Anzeige geändert.", NOTHING_LOADED],
  [{ kind: "busy", reason: "jobRunning", jobId: "j" }, "Es läuft schon etwas", "Dafür läuft gerade schon ein Auftrag. Warte, bis er fertig ist, oder brich ihn unter Aufträge ab.", NOTHING_CHANGED],
  [{ kind: "busy", reason: "setupRunning", jobId: null }, "Es läuft schon etwas", "Eine Einrichtung läuft gerade. Warte, bis sie fertig ist.", NOTHING_CHANGED],
  [{ kind: "busy", reason: "updateRunning", jobId: null }, "Es läuft schon etwas", "Ein Update läuft gerade. Warte, bis es fertig ist.", NOTHING_CHANGED],
  [{ kind: "busy", reason: "programRunning", jobId: null }, "Das Programm ist noch geöffnet", "Das Programm ist noch geöffnet. Speichere und schließe es, dann geht es weiter.", NOTHING_CHANGED],
  [{ kind: "cancelled" }, "Abgebrochen", "Du hast den Vorgang abgebrochen.", "Teildateien wurden gelöscht, installiert wurde nichts."],
  [{ kind: "io", op: "write", path: "", message: "x" }, "Datei oder Ordner nicht erreichbar", "Schreiben ist fehlgeschlagen. x", FILES_SAFE],
  [{ kind: "io", op: "createDir", path: "~/Bilder", message: "" }, "Datei oder Ordner nicht erreichbar", "Ordner anlegen bei ~/Bilder ist fehlgeschlagen.", FILES_SAFE],
  [{ kind: "permissionDenied", path: "/etc" }, "Keine Berechtigung", "Plovan Studio darf /etc nicht verwenden.", FILES_SAFE],
  [{ kind: "diskFull", path: "/data", neededBytes: 100, availableBytes: 200 }, "Nicht genug Platz", "Auf /data fehlen 0 B.", NOTHING_LOADED],
  [{ kind: "diskFull", path: "/data", neededBytes: 3 * 1048576, availableBytes: 1048576 }, "Nicht genug Platz", "Auf /data fehlen 2 MB.", NOTHING_LOADED],
  [{ kind: "network", host: "example.org", message: "Zeitüberschreitung", retryable: true }, "Keine Verbindung", "Verbindung zu example.org abgebrochen: Zeitüberschreitung", "Nichts ist installiert. Es geht von selbst weiter, sobald du online bist."],
  [{ kind: "network", host: "example.org", message: "", retryable: false }, "Keine Verbindung", "Verbindung zu example.org abgebrochen.", "Nichts ist installiert."],
  [{ kind: "httpStatus", host: "example.org", status: 503 }, "Server antwortet mit einem Fehler", "example.org meldet Status 503.", "Nichts ist installiert."],
  [{ kind: "hostNotAllowed", host: "evil.test" }, "Quelle nicht erlaubt", "evil.test steht nicht in der Liste der erlaubten Quellen.", NOTHING_LOADED],
  [{ kind: "insecureUrl", url: "http://x" }, "Unsichere Adresse", "Plovan Studio lädt nur über HTTPS.", NOTHING_LOADED],
  [{ kind: "checksumMismatch", file: "a", expected: "0", actual: "1" }, "Prüfsumme stimmt nicht", "Meist ist der Download unterwegs beschädigt worden.", "Die Datei wurde verworfen. Es wurde nichts installiert und nichts ausgeführt."],
  [{ kind: "sizeMismatch", file: "a", expected: 2048, actual: 1024 }, "Die geladene Datei hat die falsche Größe", "Erwartet 2 KB, geladen 1 KB.", "Wir haben sie gelöscht. Installiert wurde nichts."],
  [{ kind: "signatureInvalid", subject: "catalog", reason: "" }, "Der Katalog ist nicht signiert", "Er ist nicht mit dem Schlüssel des Kollektivs signiert und wurde verworfen.", "Der bisherige Katalog bleibt in Gebrauch."],
  [{ kind: "signatureInvalid", subject: "artifact", reason: "" }, "Die Signatur der Datei stimmt nicht", "Die geladene Datei passt nicht zur Signatur des Herstellers.", "Wir haben sie gelöscht. Installiert wurde nichts."],
  [{ kind: "signatureInvalid", subject: "appUpdate", reason: "" }, "Das Update ist nicht signiert", "Es ist nicht mit dem Schlüssel des Kollektivs signiert und wurde verworfen.", "Plovan Studio bleibt auf der installierten Version."],
  [{ kind: "catalogRollback", currentSequence: 5, offeredSequence: 4 }, "Älterer Katalog abgelehnt", "Der angebotene Katalog ist älter als der bekannte und wurde verworfen.", "Der bisherige Katalog bleibt in Gebrauch."],
  [{ kind: "catalogIncompatible", schemaVersion: 3, minAppVersion: "0.4.0" }, "Plovan Studio ist zu alt für den Katalog", "Der Katalog verlangt mindestens Version 0.4.0.", "Installierte Programme laufen weiter."],
  [{ kind: "unsupportedPlatform", programId: "p", os: "linux", arch: "aarch64" }, "Für dieses System nicht verfügbar", "Für dein Betriebssystem gibt es dieses Programm nicht als Download.", NOTHING_LOADED],
  [{ kind: "archiveInvalid", reason: "Kein Zip" }, "Das Archiv ist beschädigt", "Kein Zip", "Wir haben es gelöscht. Installiert wurde nichts."],
  [{ kind: "archiveUnsafeEntry", entry: "../x", reason: "parentTraversal" }, "Das Archiv enthält Gefährliches", "Der Eintrag „../x“ würde außerhalb des Zielordners schreiben.", "Wir haben alles gelöscht. Installiert wurde nichts."],
  [{ kind: "archiveTooLarge", limitBytes: 4 * 1024 ** 3 }, "Das Archiv ist zu groß", "Entpackt wäre es größer als 4 GB.", "Wir haben alles gelöscht. Installiert wurde nichts."],
  [{ kind: "installVerificationFailed", reason: "Datei fehlt" }, "Die Installation sieht nicht richtig aus", "Datei fehlt", "Wir haben alles gelöscht. Dein Rechner ist unverändert."],
  [{ kind: "launchFailed", programId: "p", reason: "Kein Start" }, "Das Programm startet nicht", "Kein Start", "Die Installation ist unverändert."],
  [{ kind: "setupConflict", files: ["a"] }, "Einrichtung hat Konflikte", "1 Datei wurde von dir geändert.", "Plovan Studio überschreibt nichts ohne deine Wahl."],
  [{ kind: "setupConflict", files: ["a", "b"] }, "Einrichtung hat Konflikte", "2 Dateien wurden von dir geändert.", "Plovan Studio überschreibt nichts ohne deine Wahl."],
  [{ kind: "setupUnsupported", packId: "k", reason: "noPack" }, "Einrichtung hier nicht möglich", "Für dieses Programm gibt es kein Einrichtungspaket.", "Starten und Benutzen gehen trotzdem."],
  [{ kind: "setupUnsupported", packId: "k", reason: "platform" }, "Einrichtung hier nicht möglich", "Auf diesem Betriebssystem geht die Einrichtung nicht.", "Starten und Benutzen gehen trotzdem."],
  [{ kind: "imageDecode", reason: "Kaputt" }, "Die Datei lässt sich nicht öffnen", "Kaputt", FILE_SAFE],
  [{ kind: "imageTooLarge", widthPx: 20000, heightPx: 10000, maxPixels: 120_000_000 }, "Das Bild ist zu groß", "20000 × 10000 px sind mehr als die erlaubten 120 Megapixel.", FILE_SAFE],
  [{ kind: "unsupportedFormat", format: "bmp", supported: ["png", "jpeg", "tiff"] }, "Dieses Format wird nicht unterstützt", "„BMP“ lässt sich nicht lesen. Unterstützt: PNG, JPEG, TIFF.", FILE_SAFE],
  [{ kind: "libraryNotConfigured" }, "Noch kein gemeinsamer Ordner", "Wähle den Ordner, den ihr teilt.", NOTHING_CHANGED],
  [{ kind: "libraryRootInvalid", reason: "systemDirectory" }, "Dieser Ordner geht nicht", "Systemordner sind als gemeinsamer Ordner gesperrt.", "Dein bisheriger Ordner bleibt gewählt."],
  [{ kind: "libraryRootInvalid", reason: "notWritable" }, "Dieser Ordner geht nicht", "In diesen Ordner darf Plovan Studio nicht schreiben.", "Dein bisheriger Ordner bleibt gewählt."],
  [{ kind: "packInvalid", reason: "Manifest fehlt" }, "Das Austauschpaket ist beschädigt", "Manifest fehlt", "Es wurde nichts importiert."],
  [{ kind: "updateFailed", reason: "Signatur fehlt" }, "Das Update ist fehlgeschlagen", "Signatur fehlt", "Plovan Studio bleibt auf der installierten Version."],
  [{ kind: "internal", message: "Platte weg", correlationId: "c-1" }, "Etwas ist schiefgelaufen", "Platte weg (Kennung c-1)", FILES_SAFE],
];

describe("describeError", () => {
  it.each(ROWS)("%j", (error, title, text, safe) => {
    expect(describeError(error)).toEqual({ title, text, safe });
  });

  it("covers every kind", () => {
    const covered = new Set(ROWS.map(([e]) => e.kind));
    expect(APP_ERROR_KINDS.filter((k) => !covered.has(k))).toEqual([]);
  });

  it("describes a refused layer call with an unknown correlation id", () => {
    expect(describeError(normalizeError("Command app_infos not found")).text).toBe(
      "Command app_infos not found (Kennung unbekannt)",
    );
  });

  it("throws for a signature subject or kind outside the closed sets", () => {
    expect(() => describeError({ kind: "signatureInvalid", subject: "plugin" } as unknown as AppError)).toThrow(
      'SignatureSubject nicht behandelt: "plugin"',
    );
    expect(() => describeError({ kind: "teapot" } as unknown as AppError)).toThrow(
      'AppError nicht behandelt: {"kind":"teapot"}',
    );
    expect(() => unreachable(5 as never)).toThrow("Wert nicht behandelt: 5");
  });
});

describe("a failed download as the user reads it", () => {
  const english = { kind: "network", host: "download.kde.org", message: "Couldn't resolve host name: Could not resolve host: download.kde.org", retryable: true } as const;
  it.each<[string, AppError, { done: number; total: number } | undefined, string]>([
    ["a network failure names its host once, without the HTTP layer's text", english, undefined, "Verbindung zu download.kde.org abgebrochen."],
    ["nothing loaded yet counts as no progress", english, { done: 0, total: 300 * 1024 * 1024 }, "Verbindung zu download.kde.org abgebrochen."],
    ["with bytes loaded it says how far it got", english, { done: 100 * 1024 * 1024, total: 300 * 1024 * 1024 }, "Verbindung zu download.kde.org abgebrochen bei 100 von 300 MB."],
    ["any other failure keeps its own sentence", { kind: "httpStatus", host: "download.kde.org", status: 404 }, undefined, "download.kde.org meldet Status 404."],
  ])("%s", (_name, error, loaded, text) => {
    expect(downloadFailureText(error, loaded)).toBe(text);
  });
});
