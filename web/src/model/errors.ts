// The one error model of the page: every failure becomes an AppError, every AppError three
// German sentences.
import type { AppError } from "../bridge/records.generated";
import { formatBytes, formatMegabytes, texts } from "../texts";

export type { AppError };
export type AppErrorKind = AppError["kind"];
type KindOf<K extends AppErrorKind> = Extract<AppError, { kind: K }>;
export type EntityKind = KindOf<"notFound">["entity"];
export type IoOp = KindOf<"io">["op"];
export type BusyReason = KindOf<"busy">["reason"];
export type SignatureSubject = KindOf<"signatureInvalid">["subject"];
export type SetupUnsupportedReason = KindOf<"setupUnsupported">["reason"];
export type RootInvalidReason = KindOf<"libraryRootInvalid">["reason"];

// The words of the value sets, each complete for its set.
const ENTITY_WORDS: Record<EntityKind, string> = texts.errors.entity;
const OP_WORDS: Record<IoOp, string> = texts.errors.op;
const BUSY_TEXTS: Record<BusyReason, string> = texts.errors.busyText;
const SETUP_UNSUPPORTED: Record<SetupUnsupportedReason, string> = texts.errors.setupUnsupported.reasons;
const ROOT_INVALID: Record<RootInvalidReason, string> = texts.errors.libraryRootInvalid.reasons;

// Every kind of the core's union, once; the record type makes a kind that is added to the core and
// missing here, or one listed here that the core does not have, a compile error.
const KINDS: Record<AppErrorKind, true> = {
  notFound: true,
  invalidInput: true,
  planExpired: true,
  consentMismatch: true,
  busy: true,
  cancelled: true,
  io: true,
  permissionDenied: true,
  diskFull: true,
  network: true,
  httpStatus: true,
  hostNotAllowed: true,
  insecureUrl: true,
  checksumMismatch: true,
  sizeMismatch: true,
  signatureInvalid: true,
  catalogRollback: true,
  catalogIncompatible: true,
  unsupportedPlatform: true,
  archiveInvalid: true,
  archiveUnsafeEntry: true,
  archiveTooLarge: true,
  installVerificationFailed: true,
  launchFailed: true,
  setupConflict: true,
  setupUnsupported: true,
  imageDecode: true,
  imageTooLarge: true,
  unsupportedFormat: true,
  libraryNotConfigured: true,
  libraryRootInvalid: true,
  packInvalid: true,
  updateFailed: true,
  internal: true,
};

export const APP_ERROR_KINDS = Object.keys(KINDS) as readonly AppErrorKind[];

export interface ErrorDescription {
  title: string;
  text: string;
  safe: string;
}

const KIND_SET: ReadonlySet<string> = new Set(APP_ERROR_KINDS);

export function isAppError(v: unknown): v is AppError {
  if (typeof v !== "object" || v === null) return false;
  const kind = (v as { kind?: unknown }).kind;
  return typeof kind === "string" && KIND_SET.has(kind);
}

function internal(message: string): AppError {
  return { kind: "internal", message, correlationId: texts.errors.unknownCorrelation };
}

export function normalizeError(e: unknown): AppError {
  if (isAppError(e)) return e;
  if (typeof e === "string") {
    try {
      const parsed: unknown = JSON.parse(e);
      if (isAppError(parsed)) return parsed;
    } catch {
      // Not JSON: a plain text of the layer, shown as it is.
    }
    return internal(e);
  }
  if (e instanceof Error) return internal(e.message);
  return internal(texts.errors.unknown);
}

// The end of every switch over a closed set: a member left out makes `value` something other than
// never, which does not compile; a value from outside the set still fails loudly at run time.
export function unreachable(value: never, what = "Wert"): never {
  throw new Error(`${what} nicht behandelt: ${JSON.stringify(value)}`);
}

// Outside texts may be missing from an error object sent by an older core; they read as empty
// rather than "undefined".
const str = (v: unknown): string => (v === undefined || v === null ? "" : String(v));
const num = (v: unknown): number => (typeof v === "number" ? v : Number(v));

export function describeError(error: AppError): ErrorDescription {
  const t = texts.errors;
  const s = t.safe;
  switch (error.kind) {
    case "notFound":
      return {
        title: t.notFound.title,
        text: t.notFound.text(ENTITY_WORDS[error.entity] ?? str(error.entity)),
        safe: s.nothingChanged,
      };
    case "invalidInput":
      return { title: t.invalidInput.title, text: t.invalidInput.text(str(error.field), str(error.reason)), safe: s.nothingChanged };
    case "planExpired":
      return { title: t.planExpired.title, text: t.planExpired.text, safe: s.nothingLoaded };
    case "consentMismatch":
      return { title: t.consentMismatch.title, text: t.consentMismatch.text, safe: s.nothingLoaded };
    case "busy":
      return {
        title: error.reason === "programRunning" ? t.busy.titleProgramRunning : t.busy.title,
        text: BUSY_TEXTS[error.reason] ?? "",
        safe: s.nothingChanged,
      };
    case "cancelled":
      return { title: t.cancelled.title, text: t.cancelled.text, safe: s.cancelled };
    case "io":
      return {
        title: t.io.title,
        text: t.io.text(OP_WORDS[error.op] ?? str(error.op), str(error.path), str(error.message)),
        safe: s.filesUnaffected,
      };
    case "permissionDenied":
      return { title: t.permissionDenied.title, text: t.permissionDenied.text(str(error.path)), safe: s.filesUnaffected };
    case "diskFull":
      return {
        title: t.diskFull.title,
        text: t.diskFull.text(str(error.path), formatBytes(Math.max(0, num(error.neededBytes) - num(error.availableBytes)))),
        safe: s.nothingLoaded,
      };
    case "network":
      return {
        title: t.network.title,
        text: t.network.text(str(error.host), str(error.message)),
        safe: error.retryable ? t.network.safeRetryable : s.nothingInstalled,
      };
    case "httpStatus":
      return { title: t.httpStatus.title, text: t.httpStatus.text(str(error.host), str(error.status)), safe: s.nothingInstalled };
    case "hostNotAllowed":
      return { title: t.hostNotAllowed.title, text: t.hostNotAllowed.text(str(error.host)), safe: s.nothingLoaded };
    case "insecureUrl":
      return { title: t.insecureUrl.title, text: t.insecureUrl.text, safe: s.nothingLoaded };
    case "checksumMismatch":
      return { title: t.checksumMismatch.title, text: t.checksumMismatch.text, safe: t.checksumMismatch.safe };
    case "sizeMismatch":
      return {
        title: t.sizeMismatch.title,
        text: t.sizeMismatch.text(formatBytes(num(error.expected)), formatBytes(num(error.actual))),
        safe: s.deletedNothingInstalled,
      };
    case "signatureInvalid":
      return describeSignature(error.subject);
    case "catalogRollback":
      return { title: t.catalogRollback.title, text: t.catalogRollback.text, safe: s.keepCatalog };
    case "catalogIncompatible":
      return {
        title: t.catalogIncompatible.title,
        text: t.catalogIncompatible.text(str(error.minAppVersion)),
        safe: s.programsKeepRunning,
      };
    case "unsupportedPlatform":
      return { title: t.unsupportedPlatform.title, text: t.unsupportedPlatform.text, safe: s.nothingLoaded };
    case "archiveInvalid":
      return { title: t.archiveInvalid.title, text: str(error.reason), safe: s.archiveDeleted };
    case "archiveUnsafeEntry":
      return { title: t.archiveUnsafeEntry.title, text: t.archiveUnsafeEntry.text(str(error.entry)), safe: s.allDeleted };
    case "archiveTooLarge":
      return {
        title: t.archiveTooLarge.title,
        text: t.archiveTooLarge.text(formatBytes(num(error.limitBytes))),
        safe: s.allDeleted,
      };
    case "installVerificationFailed":
      return { title: t.installVerificationFailed.title, text: str(error.reason), safe: s.machineUnchanged };
    case "launchFailed":
      return { title: t.launchFailed.title, text: str(error.reason), safe: s.installationUnchanged };
    case "setupConflict":
      return {
        title: t.setupConflict.title,
        text: t.setupConflict.text(Array.isArray(error.files) ? error.files.length : 0),
        safe: s.noOverwrite,
      };
    case "setupUnsupported":
      return {
        title: t.setupUnsupported.title,
        text: SETUP_UNSUPPORTED[error.reason] ?? "",
        safe: t.setupUnsupported.safe,
      };
    case "imageDecode":
      return { title: t.imageDecode.title, text: str(error.reason), safe: s.fileUnchanged };
    case "imageTooLarge":
      return {
        title: t.imageTooLarge.title,
        text: t.imageTooLarge.text(num(error.widthPx), num(error.heightPx), Math.round(num(error.maxPixels) / 1_000_000)),
        safe: s.fileUnchanged,
      };
    case "unsupportedFormat":
      return {
        title: t.unsupportedFormat.title,
        text: t.unsupportedFormat.text(
          str(error.format).toUpperCase(),
          (Array.isArray(error.supported) ? error.supported : []).map((f) => String(f).toUpperCase()).join(", "),
        ),
        safe: s.fileUnchanged,
      };
    case "libraryNotConfigured":
      return { title: t.libraryNotConfigured.title, text: t.libraryNotConfigured.text, safe: s.nothingChanged };
    case "libraryRootInvalid":
      return {
        title: t.libraryRootInvalid.title,
        text: ROOT_INVALID[error.reason] ?? "",
        safe: t.libraryRootInvalid.safe,
      };
    case "packInvalid":
      return { title: t.packInvalid.title, text: str(error.reason), safe: t.packInvalid.safe };
    case "updateFailed":
      return { title: t.updateFailed.title, text: str(error.reason), safe: s.keepVersion };
    case "internal":
      return {
        title: t.internal.title,
        text: t.internal.text(str(error.message), str(error.correlationId)),
        safe: s.filesUnaffected,
      };
  }
  return unreachable(error, "AppError");
}

function describeSignature(subject: SignatureSubject): ErrorDescription {
  const t = texts.errors.signatureInvalid;
  switch (subject) {
    case "catalog":
      return { ...t.catalog, safe: texts.errors.safe.keepCatalog };
    case "artifact":
      return { ...t.artifact, safe: texts.errors.safe.deletedNothingInstalled };
    case "appUpdate":
      return { ...t.appUpdate, safe: texts.errors.safe.keepVersion };
  }
  return unreachable(subject, "SignatureSubject");
}

// What a failed download says wherever it is shown: German, naming the host once. A network
// failure's message is the HTTP layer's own text, meant for the log, so it is left out here.
export function downloadFailureText(error: AppError, loaded?: { done: number; total: number }): string {
  if (error.kind !== "network") return describeError(error).text;
  const t = texts.install.networkError;
  const host = str(error.host);
  if (!loaded || !(loaded.done > 0)) return t.title(host);
  return loaded.total > 0 ? t.titleAt(host, formatMegabytes(loaded.done), formatMegabytes(loaded.total)) : t.titleAtUnknown(host, formatMegabytes(loaded.done));
}
