// Every text the page shows. Views read their own section; a text is defined once, in the
// section where it belongs. Leaves are fixed texts or small functions that build a text.
import { count, plural } from "./plural";

const common = {
  appName: "Plovan Studio",
  windowTitle: (viewTitle: string) => `${viewTitle} – Plovan Studio`,
  close: "Schließen",
  cancel: "Abbrechen",
  back: "Zurück",
  next: "Weiter",
  done: "Fertig",
  retry: "Erneut versuchen",
  copy: "Kopieren",
  copied: "Kopiert",
  details: "Details",
  hideDetails: "Details ausblenden",
  show: "Anzeigen",
  more: "Weitere Aktionen",
  open: "Öffnen",
  revealInFolder: "Im Ordner zeigen",
  chooseFolder: "Ordner wählen",
  chooseFile: "Datei wählen",
  yes: "Ja",
  no: "Nein",
  none: "—",
  notChecked: "nicht geprüft",
  loading: "wird geprüft",
  working: "läuft …",
  unitMm: "mm",
  hundredMm: "100 mm",
  shirtigoColor: (colourName: string) => `Shirtigo: ${colourName}`,
  of: (a: string | number, b: string | number) => `${a} von ${b}`,
  count,
  keys: { ctrl: "Strg", cmd: "⌘", shift: "Umschalt", alt: "Alt", enter: "↵", esc: "Esc" },
  region: { rail: "Bereiche", preview: "Vorschau", inspector: "Messung", output: "Ausgang", main: "Arbeitsbereich" },
  labels: {
    output: "Ausgang",
    measurement: "Messung",
    source: "Quelle",
    version: "Version",
    size: "Größe",
    license: "Lizenz",
    checksum: "Prüfsumme",
    target: "Zielordner",
    status: "Status",
    file: "Datei",
    path: "Pfad",
    date: "Geändert",
    kind: "Art",
  },
  runningLabel: (label: string) => `${label} läuft …`,
  progressText: (label: string, percent: number) => `${label} ${percent} %`,
  progressAnnounce: (label: string, percent: number) => `${label}: ${percent} %`,
  dismiss: "Schließen",
  errorBoundary: {
    title: "Etwas ist schiefgelaufen",
    text: "Dieser Bildschirm ist abgestürzt. Deine Dateien sind nicht betroffen. Du kannst den Bildschirm neu laden oder zur Startseite zurückkehren.",
    reload: "Bildschirm neu laden",
    home: "Zur Startseite",
    copyDetails: "Details kopieren",
  },
} as const;

const nav = {
  modules: {
    start: "Start",
    library: "Bibliothek",
    programs: "Programme",
    print: "Druck",
    mockup: "Mockups",
    social: "Social",
    cutout: "Freistellen",
  },
  groups: { material: "Material", output: "Ausgabe", extra: "Extra" },
  settings: "Einstellungen",
  brand: "PLOVAN STUDIO",
  brandMark: "PS",
  brandLabel: "Plovan Studio · Start",
  updateReady: (version: string) => `Update ${version} bereit`,
  updateAction: "Neu starten",
  jobs: "Aufträge",
  lamp: { idle: "keine Aufträge", running: "läuft", attention: "braucht dich", failed: "gescheitert" },
} as const;

const shell = {
  palette: {
    title: "Befehle",
    placeholder: "Befehl, Modul oder Datei suchen …",
    empty: "Nichts gefunden.",
    groupModules: "Module",
    groupActions: "Aktionen",
    groupRecent: "Zuletzt geöffnet",
    openModule: (name: string) => `${name} öffnen`,
    checkUpdates: "Nach Updates suchen",
    newProject: "Neues Projekt",
    openFile: "Datei öffnen",
    surroundLight: "Umfeld hell",
    surroundMid: "Umfeld mittel",
    surroundDark: "Umfeld dunkel",
    themeSystem: "Thema folgt dem System",
    themePaper: "Thema Papier",
    themeInk: "Thema Tinte",
    showShortcuts: "Tastenkürzel anzeigen",
    showJobs: "Aufträge anzeigen",
    launchProgram: (name: string) => `${name} starten`,
  },
  help: {
    title: "Tastenkürzel",
    intro:
      "Alles geht ohne Maus. Einzeltasten wirken nur, wenn die Vorschau den Fokus hat; du kannst sie in den Einstellungen abschalten.",
    groups: {
      everywhere: "Überall",
      preview: "In der Vorschau",
      library: "In der Bibliothek",
      mockups: "In den Mockups",
      onboarding: "Im Erststart",
    },
    rows: {
      modules: "Start, Bibliothek, Programme, Druck, Mockups, Social, Freistellen",
      palette: "Befehle",
      mainAction: "Ausgangs-Aktion oder Hauptaktion des gewählten Eintrags",
      openFile: "Datei öffnen",
      newProject: "Neues Projekt",
      jobs: "Aufträge",
      settings: "Einstellungen",
      nextRegion: "Nächster Bereich (Rail, Vorschau, Messung, Ausgang)",
      previousRegion: "Vorheriger Bereich",
      help: "Tastenkürzel und Hilfe",
      zoom: "App-Zoom vergrößern, verkleinern, zurücksetzen",
      escape: "Dialog, Popover, Detail schließen",
      fit: "Einpassen",
      actualPercent: "100 %",
      realSize: "Echtgröße",
      surround: "Umfeld wechseln (hell, mittel, dunkel)",
      grid: "Raster ein oder aus",
      safeZones: "Sicherheitszonen ein oder aus",
      marks: "Prüfmarken ein oder aus",
      measureColor: "Messfarbe wechseln",
      panKeys: "Leertaste + Ziehen, Pfeiltasten",
      pan: "Verschieben",
      quickLook: "Schnellansicht",
      openInProgram: "Im passenden Programm öffnen",
      editTags: "Tags bearbeiten",
      contactSheet: "Kontaktbogen ein oder aus",
      onboardingNext: "Weiter · Suchlauf überspringen",
    },
  },
  closeRequest: {
    title: "Aufträge laufen noch",
    text: (n: number) =>
      n === 1
        ? "Noch 1 Auftrag läuft. Wenn du jetzt beendest, wird er abgebrochen und aufgeräumt."
        : `Noch ${n} Aufträge laufen. Wenn du jetzt beendest, werden sie abgebrochen und aufgeräumt.`,
    keepWorking: "Weiterarbeiten",
    quit: "Abbrechen und beenden",
  },
  notFound: {
    title: "Seite nicht gefunden",
    text: "Diese Adresse gibt es in Plovan Studio nicht.",
    home: "Zur Startseite",
  },
  toasts: "Meldungen",
  rootMissing: "#root fehlt",
  crashLog: "Bildschirm abgestürzt",
} as const;

const jobs = {
  panelTitle: "Aufträge",
  running: "Läuft",
  noneRunning: "Keine Aufträge.",
  recent: "Letzte 24 Stunden",
  noneRecent: "Noch nichts abgeschlossen.",
  cancel: "Abbrechen",
  cancelLabel: (title: string) => `Abbrechen: ${title}`,
  working: "läuft …",
  needsYou: "braucht dich",
  title: (kindWord: string, subject: string) => `${kindWord} · ${subject}`,
  percent: (progress: number) => `${Math.round(progress * 100)} %`,
  kind: {
    install: "Installation",
    setupApply: "Einrichtung",
    setupUndo: "Einrichtung zurücknehmen",
    libraryScan: "Bibliothek einlesen",
    packExport: "Paket-Export",
    packImport: "Paket-Import",
    printExport: "Druckdatei",
    appUpdate: "Update",
    bgremoveModel: "Freistellmodell",
    bgremoveRun: "Freistellen",
  },
  phase: {
    download: "Laden",
    verifyChecksum: "Prüfsumme",
    verifySignature: "Signatur",
    extract: "Entpacken",
    checkContent: "Inhalt prüfen",
    register: "Eintragen",
    setup: "Einrichten",
    decode: "Lesen",
    analyze: "Analyse",
    fix: "Korrektur",
    resample: "Skalieren",
    colorConvert: "Farbumwandlung",
    encode: "Schreiben",
    verify: "Prüfen",
  } as Record<string, string>,
  outcome: { ok: "fertig", error: "gescheitert", open: "abgebrochen" },
  toastFailed: (subject: string) => `${subject}: gescheitert. Details unter Aufträge.`,
  toastDone: (subject: string) => `${subject}: fertig.`,
} as const;

// The sentences behind describeError: a heading, the explanation, and what did not happen.
const errors = {
  notFound: {
    title: "Eintrag nicht gefunden",
    text: (entityWord: string) => `${entityWord} gibt es nicht mehr. Die Ansicht war veraltet.`,
  },
  invalidInput: {
    title: "Eingabe nicht gültig",
    text: (field: string, reason: string) => `Das Feld „${field}“ passt nicht: ${reason}`,
  },
  planExpired: {
    title: "Die Übersicht vor dem Laden ist abgelaufen",
    text: "Sie gilt nur 10 Minuten, damit Zustimmung und Datei zusammenpassen.",
  },
  consentMismatch: {
    title: "Zustimmung und Übersicht vor dem Laden passen nicht zusammen",
    text: "Die Angaben haben sich seit der Anzeige geändert.",
  },
  busy: { title: "Es läuft schon etwas", titleProgramRunning: "Das Programm ist noch geöffnet" },
  cancelled: { title: "Abgebrochen", text: "Du hast den Vorgang abgebrochen." },
  io: {
    title: "Datei oder Ordner nicht erreichbar",
    text: (opWord: string, path: string, message: string) =>
      (path ? `${opWord} bei ${path} ist fehlgeschlagen. ${message}` : `${opWord} ist fehlgeschlagen. ${message}`).trim(),
  },
  permissionDenied: { title: "Keine Berechtigung", text: (path: string) => `Plovan Studio darf ${path} nicht verwenden.` },
  diskFull: { title: "Nicht genug Platz", text: (path: string, missing: string) => `Auf ${path} fehlen ${missing}.` },
  network: {
    title: "Keine Verbindung",
    text: (host: string, message: string) =>
      message ? `Verbindung zu ${host} abgebrochen: ${message}` : `Verbindung zu ${host} abgebrochen.`,
    safeRetryable: "Nichts ist installiert. Es geht von selbst weiter, sobald du online bist.",
  },
  httpStatus: {
    title: "Server antwortet mit einem Fehler",
    text: (host: string, status: number | string) => `${host} meldet Status ${status}.`,
  },
  hostNotAllowed: {
    title: "Quelle nicht erlaubt",
    text: (host: string) => `${host} steht nicht in der Liste der erlaubten Quellen.`,
  },
  insecureUrl: { title: "Unsichere Adresse", text: "Plovan Studio lädt nur über HTTPS." },
  checksumMismatch: {
    title: "Prüfsumme stimmt nicht",
    text: "Meist ist der Download unterwegs beschädigt worden.",
    safe: "Die Datei wurde verworfen. Es wurde nichts installiert und nichts ausgeführt.",
  },
  sizeMismatch: {
    title: "Die geladene Datei hat die falsche Größe",
    text: (expected: string, actual: string) => `Erwartet ${expected}, geladen ${actual}.`,
  },
  signatureInvalid: {
    catalog: {
      title: "Der Katalog ist nicht signiert",
      text: "Er ist nicht mit dem Schlüssel des Kollektivs signiert und wurde verworfen.",
    },
    artifact: {
      title: "Die Signatur der Datei stimmt nicht",
      text: "Die geladene Datei passt nicht zur Signatur des Herstellers.",
    },
    appUpdate: {
      title: "Das Update ist nicht signiert",
      text: "Es ist nicht mit dem Schlüssel des Kollektivs signiert und wurde verworfen.",
    },
  },
  catalogRollback: {
    title: "Älterer Katalog abgelehnt",
    text: "Der angebotene Katalog ist älter als der bekannte und wurde verworfen.",
  },
  catalogIncompatible: {
    title: "Plovan Studio ist zu alt für den Katalog",
    text: (minAppVersion: string) => `Der Katalog verlangt mindestens Version ${minAppVersion}.`,
  },
  unsupportedPlatform: {
    title: "Für dieses System nicht verfügbar",
    text: "Für dein Betriebssystem gibt es dieses Programm nicht als Download.",
  },
  archiveInvalid: { title: "Das Archiv ist beschädigt" },
  archiveUnsafeEntry: {
    title: "Das Archiv enthält Gefährliches",
    text: (entry: string) => `Der Eintrag „${entry}“ würde außerhalb des Zielordners schreiben.`,
  },
  archiveTooLarge: {
    title: "Das Archiv ist zu groß",
    text: (limit: string) => `Entpackt wäre es größer als ${limit}.`,
  },
  installVerificationFailed: { title: "Die Installation sieht nicht richtig aus" },
  launchFailed: { title: "Das Programm startet nicht" },
  setupConflict: {
    title: "Einrichtung hat Konflikte",
    text: (files: number) => `${files} ${plural(files, "Datei wurde", "Dateien wurden")} von dir geändert.`,
  },
  setupUnsupported: {
    title: "Einrichtung hier nicht möglich",
    reasons: {
      noPack: "Für dieses Programm gibt es kein Einrichtungspaket.",
      programVersion: "Diese Programmversion kennt das Paket nicht.",
      installKind: "Diese Installationsart lässt sich nicht einrichten.",
      platform: "Auf diesem Betriebssystem geht die Einrichtung nicht.",
    },
    safe: "Starten und Benutzen gehen trotzdem.",
  },
  imageDecode: { title: "Die Datei lässt sich nicht öffnen" },
  imageTooLarge: {
    title: "Das Bild ist zu groß",
    text: (w: number, h: number, megapixels: number) =>
      `${w} × ${h} px sind mehr als die erlaubten ${megapixels} Megapixel.`,
  },
  unsupportedFormat: {
    title: "Dieses Format wird nicht unterstützt",
    text: (format: string, supported: string) => `„${format}“ lässt sich nicht lesen. Unterstützt: ${supported}.`,
  },
  libraryNotConfigured: { title: "Noch kein gemeinsamer Ordner", text: "Wähle den Ordner, den ihr teilt." },
  libraryRootInvalid: {
    title: "Dieser Ordner geht nicht",
    reasons: {
      notADirectory: "Das ist kein Ordner.",
      notWritable: "In diesen Ordner darf Plovan Studio nicht schreiben.",
      insideAppData: "Der Ordner liegt im Programmdatenordner von Plovan Studio.",
      systemDirectory: "Systemordner sind als gemeinsamer Ordner gesperrt.",
    },
    safe: "Dein bisheriger Ordner bleibt gewählt.",
  },
  packInvalid: { title: "Das Austauschpaket ist beschädigt", safe: "Es wurde nichts importiert." },
  updateFailed: { title: "Das Update ist fehlgeschlagen" },
  internal: {
    title: "Etwas ist schiefgelaufen",
    text: (message: string, correlationId: string) => `${message} (Kennung ${correlationId})`,
  },
  entity: {
    program: "Das Programm",
    installation: "Die Installation",
    plan: "Die Vorschau",
    job: "Der Auftrag",
    fileHandle: "Die Datei",
    libraryEntry: "Der Bibliothekseintrag",
    project: "Das Projekt",
    template: "Die Vorlage",
    printProfile: "Das Druckprofil",
    setupScope: "Die Einrichtung",
    setupRecord: "Die Einrichtung",
    mockupTemplate: "Die Mockup-Vorlage",
    socialTemplate: "Die Social-Vorlage",
    garmentColor: "Die Textilfarbe",
    artifact: "Die Datei",
    catalogLink: "Der Verweis",
    setupPack: "Das Einrichtungspaket",
  },
  op: {
    read: "Lesen",
    write: "Schreiben",
    rename: "Umbenennen",
    remove: "Löschen",
    createDir: "Ordner anlegen",
    copy: "Kopieren",
    metadata: "Dateiinfo lesen",
    spawn: "Starten",
    mount: "Einbinden",
  },
  busyText: {
    jobRunning: "Dafür läuft gerade schon ein Auftrag. Warte, bis er fertig ist, oder brich ihn unter Aufträge ab.",
    setupRunning: "Eine Einrichtung läuft gerade. Warte, bis sie fertig ist.",
    updateRunning: "Ein Update läuft gerade. Warte, bis es fertig ist.",
    programRunning: "Das Programm ist noch geöffnet. Speichere und schließe es, dann geht es weiter.",
  },
  safe: {
    nothingChanged: "Es wurde nichts verändert.",
    nothingLoaded: "Es wurde nichts geladen.",
    cancelled: "Teildateien wurden gelöscht, installiert wurde nichts.",
    filesUnaffected: "Deine Dateien sind nicht betroffen.",
    nothingInstalled: "Nichts ist installiert.",
    deletedNothingInstalled: "Wir haben sie gelöscht. Installiert wurde nichts.",
    keepCatalog: "Der bisherige Katalog bleibt in Gebrauch.",
    keepVersion: "Plovan Studio bleibt auf der installierten Version.",
    programsKeepRunning: "Installierte Programme laufen weiter.",
    archiveDeleted: "Wir haben es gelöscht. Installiert wurde nichts.",
    allDeleted: "Wir haben alles gelöscht. Installiert wurde nichts.",
    machineUnchanged: "Wir haben alles gelöscht. Dein Rechner ist unverändert.",
    installationUnchanged: "Die Installation ist unverändert.",
    noOverwrite: "Plovan Studio überschreibt nichts ohne deine Wahl.",
    fileUnchanged: "Deine Datei ist unverändert.",
  },
  unknown: "Unbekannter Fehler",
  unknownCorrelation: "unbekannt",
  noBridge: "Keine Verbindung zum Programm",
} as const;

// The install dialog's setup phase; the rest of its section arrives with the dialog.
const install = {
  setupPhase: {
    applied: (n: number) => count(n, "Baustein angewendet", "Bausteine angewendet"),
    applying: (n: number) => `${n} ${plural(n, "Baustein wird", "Bausteine werden")} angewendet`,
    pending: "wartet",
  },
} as const;

// The print check: the report rows and the texts of the findings. Numbers arrive formatted.
const print = {
  groups: {
    format: "Dateiformat",
    size: "Pixelmaße",
    resolution: "Auflösung bei Druckgröße",
    fit: "Passt auf Druckfläche",
    alphaBg: "Transparenter Hintergrund",
    semi: "Halbtransparenz",
    ghost: "Geisterpixel",
    strokes: "Linienstärke",
    color: "Farbraum",
    fileSize: "Dateigröße",
    contrast: "Kontrast zum Textil",
  },
  strokesNotChecked: "Die Linienstärke wird in dieser Version nur bei Bildern mit Alphakanal gemessen.",
  measured: {
    jpeg: "JPEG",
    pixels: (w: string, h: string) => `${w} × ${h} px`,
    dpiAt: (dpi: string, mm: string) => `${dpi} dpi bei ${mm} mm`,
    sizeMm: (w: string, h: string) => `${w} × ${h} mm`,
    alphaPresent: "Alphakanal vorhanden",
    alphaMissing: "kein Alphakanal",
    ghostPixels: (n: string) => `${n} Pixel`,
    strokeMm: (mm: string) => `${mm} mm`,
    lowContrast: "geringer Kontrast",
    noFinding: "kein Befund",
    none: "—",
  },
  limits: {
    format: "nötig: PNG mit Transparenz",
    size: (min: string, max: string) => `erlaubt ${min}–${max} px je Seite`,
    resolution: (dpi: string) => `nötig ≥ ${dpi} dpi`,
    fit: (w: string, h: string) => `erlaubt ≤ ${w} × ${h} mm`,
    alphaBg: "nötig: durchsichtig",
    semi: (share: string) => `erlaubt ≤ ${share}`,
    ghost: "erlaubt: keine",
    strokes: (mm: string) => `nötig ≥ ${mm} mm`,
    color: "erlaubt: Adobe RGB oder sRGB",
    fileSize: (max: string, warn: string) => `erlaubt ≤ ${max}, Hinweis ab ${warn}`,
    contrast: "nötig: ausreichend",
  },
  profiles: {
    srgb: "sRGB",
    adobeRgb: "Adobe RGB",
    displayP3: "Display P3",
    gray: "Graustufen",
    cmyk: "CMYK",
    other: "anderes Profil",
    none: "ohne Profil",
  },
  findings: {
    "format.unreadable": {
      title: "Datei nicht lesbar",
      detail: () => "Die Datei lässt sich nicht öffnen. Exportiere sie aus dem Programm als PNG mit 8 Bit.",
    },
    "format.notUploadable": {
      title: "Format wird gewandelt",
      detail: () => "TIFF und WebP lädt Shirtigo nicht an. Der Export wandelt sie in PNG.",
    },
    "format.jpegNoAlpha": {
      title: "JPEG ohne Transparenz",
      detail: () =>
        "Ein JPEG hat keinen durchsichtigen Hintergrund: Der weiße Kasten würde mitgedruckt. Exportiere das Motiv als PNG mit Transparenz.",
    },
    "format.animated": {
      title: "Animierte PNG",
      detail: () => "Nur das erste Bild zählt. Exportiere das Motiv als einfaches PNG.",
    },
    "format.interlaced": {
      title: "Verschachtelte PNG",
      detail: () => "Shirtigo lehnt verschachtelte (interlaced) Dateien ab. Der Export speichert sie normal.",
    },
    "format.bitDepth16": {
      title: "16 Bit pro Kanal",
      detail: () => "Der Export rechnet auf 8 Bit um. Farben bleiben für den Druck gleich.",
    },
    "format.indexed": {
      title: "Indizierte Farben",
      detail: () => "Die Datei nutzt eine Farbpalette. Der Export wandelt sie in RGB.",
    },
    "size.belowMinPixels": {
      title: "Zu wenige Pixel",
      detail: (p: { widthPx: string; heightPx: string; minPx: string }) =>
        `${p.widthPx} × ${p.heightPx} px: Je Seite braucht es mindestens ${p.minPx} px.`,
    },
    "size.aboveMaxPixels": {
      title: "Zu viele Pixel",
      detail: (p: { widthPx: string; heightPx: string; maxPx: string }) =>
        `${p.widthPx} × ${p.heightPx} px: Je Seite sind höchstens ${p.maxPx} px erlaubt.`,
    },
    "file.tooLarge": {
      title: "Datei sehr groß",
      detail: (p: { fileBytes: string; limitBytes: string }) =>
        `${p.fileBytes} bei einer Grenze von ${p.limitBytes}. Schneide leere Ränder ab oder packe verlustfrei stärker.`,
    },
    "resolution.tooLow": {
      title: "Auflösung zu niedrig",
      detail: (p: { effectiveDpi: string; maxWidthMm: string }) =>
        `Nur ${p.effectiveDpi} dpi bei dieser Druckbreite, unter 150 dpi druckt unscharf. Verringere die Breite auf höchstens ${p.maxWidthMm} mm oder lege das Motiv größer an.`,
    },
    "resolution.belowTarget": {
      title: "Unter 300 dpi",
      detail: (p: { effectiveDpi: string; targetDpi: string; maxWidthMm: string }) =>
        `${p.effectiveDpi} dpi bei dieser Druckbreite, Ziel sind ${p.targetDpi} dpi. Bis ${p.maxWidthMm} mm Breite bleibt die Auflösung gut.`,
    },
    "resolution.metadataMismatch": {
      title: "Auflösung in der Datei falsch",
      detail: (p: { dpi: string }) => `Die Datei nennt ${p.dpi} dpi. Der Export schreibt 300 dpi.`,
    },
    "resolution.upscaleNeeded": {
      title: "Hochrechnen nötig",
      detail: () =>
        "Für 300 dpi müsste das Motiv hochgerechnet werden. Das erfindet keine Details. Besser: als Vektor aus Inkscape exportieren.",
    },
    "layout.empty": {
      title: "Kein Motiv gefunden",
      detail: () => "Die Datei enthält keine sichtbaren Pixel.",
    },
    "layout.exceedsPrintArea": {
      title: "Größer als die Druckfläche",
      detail: (p: { widthMm: string; heightMm: string; areaWidthMm: string; areaHeightMm: string }) =>
        `${p.widthMm} × ${p.heightMm} passen nicht in ${p.areaWidthMm} × ${p.areaHeightMm}. Verringere die Druckbreite.`,
    },
    "layout.exceedsSafeArea": {
      title: "Über die Sicherheitsfläche hinaus",
      detail: (p: { widthMm: string; heightMm: string; safeWidthMm: string; safeHeightMm: string }) =>
        `${p.widthMm} × ${p.heightMm} ragen über ${p.safeWidthMm} × ${p.safeHeightMm} hinaus. Auf kleinen Größen kann das Motiv angeschnitten werden.`,
    },
    "layout.touchesEdge": {
      title: "Motiv berührt den Rand",
      detail: () => "Der Export schneidet transparente Ränder ohnehin ab; hier ist nichts zu tun.",
    },
    "color.cmyk": {
      title: "CMYK-Datei",
      detail: () =>
        "Der Export rechnet in RGB um, die Farben verschieben sich. Prüfe das Ergebnis am besten mit einem Probeshirt.",
    },
    "color.noProfile": { title: "Kein Farbprofil", detail: () => "Der Export nimmt sRGB an." },
    "color.unsupportedProfile": {
      title: "Farbprofil nicht unterstützt",
      detail: () => "Der Export rechnet das Profil in Adobe RGB um.",
    },
    "color.profileDiffers": {
      title: "Profil wird umgerechnet",
      detail: (p: { from: string; to: string }) =>
        `${p.from || "sRGB"} wird nach ${p.to || "Adobe RGB"} umgerechnet. Shirtigo empfiehlt Adobe RGB, akzeptiert aber auch sRGB.`,
    },
    "color.grayscale": { title: "Graustufen", detail: () => "Das Motiv wird in Grautönen gedruckt." },
    "color.nearBlack": {
      title: "Fast-Schwarz",
      detail: () =>
        "Fast-Schwarz bekommt eine weiße Unterlage, reines Schwarz (#000000) nicht. Der Export kann auf Reinschwarz setzen.",
    },
    "alpha.missing": {
      title: "Kein Alphakanal",
      detail: () =>
        "Ohne Transparenz wird das ganze Rechteck gedruckt. Exportiere das Motiv als PNG mit durchsichtigem Hintergrund.",
    },
    "alpha.opaqueBackground": {
      title: "Deckender Hintergrund",
      detail: () => "Der Hintergrund würde als Fläche mitgedruckt. Entferne ihn, zum Beispiel unter Freistellen.",
    },
    "alpha.semiTransparent": {
      title: "Halbtransparente Flächen",
      detail: (p: { sharePercent: string }) =>
        `${p.sharePercent} % der sichtbaren Pixel sind halbtransparent. Auf farbigem Textil gibt das einen grauen Schleier, bei DTF druckt es gar nicht. Runde die Transparenz auf 0 oder 100 %.`,
    },
    "alpha.ghostPixels": {
      title: "Geisterpixel",
      detail: (p: { count: string }) =>
        `${p.count} fast unsichtbare Pixel liegen außerhalb des Motivs und würden den Zuschnitt vergrößern.`,
    },
    "detail.thinLines": {
      title: "Sehr dünne Linien",
      detail: (p: { minStrokeMm: string }) =>
        `Die dünnste Linie ist ${p.minStrokeMm} mm breit, empfohlen sind mindestens 0,8 mm. Dünne Linien gehen im Druck verloren.`,
    },
    "contrast.lowOnGarment": {
      title: "Wenig Kontrast zum Textil",
      detail: (p: { garment: string }) =>
        `Ein großer Teil des Motivs hebt sich kaum von „${p.garment}“ ab. Wähle eine andere Textilfarbe oder färbe das Motiv um.`,
    },
  },
} as const;

export const texts = { common, nav, shell, jobs, errors, install, print };
export type Texts = typeof texts;
