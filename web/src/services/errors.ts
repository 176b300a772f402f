// The one error model of the page: every failure becomes an AppError, every AppError three
// German sentences.
import { formatBytes, texts } from "../texts";

export const APP_ERROR_KINDS = [
  "notFound",
  "invalidInput",
  "planExpired",
  "consentMismatch",
  "busy",
  "cancelled",
  "io",
  "permissionDenied",
  "diskFull",
  "network",
  "httpStatus",
  "hostNotAllowed",
  "insecureUrl",
  "checksumMismatch",
  "sizeMismatch",
  "signatureInvalid",
  "catalogRollback",
  "catalogIncompatible",
  "unsupportedPlatform",
  "archiveInvalid",
  "archiveUnsafeEntry",
  "archiveTooLarge",
  "installVerificationFailed",
  "launchFailed",
  "setupConflict",
  "setupUnsupported",
  "imageDecode",
  "imageTooLarge",
  "unsupportedFormat",
  "libraryNotConfigured",
  "libraryRootInvalid",
  "packInvalid",
  "updateFailed",
  "internal",
] as const;

export type AppErrorKind = (typeof APP_ERROR_KINDS)[number];

export type BusyReason = "jobRunning" | "setupRunning" | "updateRunning" | "programRunning";
export type SignatureSubject = "catalog" | "artifact" | "appUpdate";
export type SetupUnsupportedReason = "noPack" | "programVersion" | "installKind" | "platform";
export type RootInvalidReason = "notADirectory" | "notWritable" | "insideAppData" | "systemDirectory";

export type AppError =
  | { kind: "notFound"; entity: string; id: string }
  | { kind: "invalidInput"; field: string; reason: string }
  | { kind: "planExpired"; planId: string }
  | { kind: "consentMismatch"; planId: string }
  | { kind: "busy"; reason: BusyReason; jobId?: string | null }
  | { kind: "cancelled" }
  | { kind: "io"; op: string; path: string; message: string }
  | { kind: "permissionDenied"; path: string }
  | { kind: "diskFull"; path: string; neededBytes: number; availableBytes: number }
  | { kind: "network"; host: string; message: string; retryable: boolean }
  | { kind: "httpStatus"; host: string; status: number }
  | { kind: "hostNotAllowed"; host: string }
  | { kind: "insecureUrl"; url: string }
  | { kind: "checksumMismatch"; file: string; expected: string; actual: string }
  | { kind: "sizeMismatch"; file: string; expected: number; actual: number }
  | { kind: "signatureInvalid"; subject: SignatureSubject; reason: string }
  | { kind: "catalogRollback"; currentSequence: number; offeredSequence: number }
  | { kind: "catalogIncompatible"; schemaVersion: number; minAppVersion: string }
  | { kind: "unsupportedPlatform"; programId: string; os: string; arch: string }
  | { kind: "archiveInvalid"; reason: string }
  | { kind: "archiveUnsafeEntry"; entry: string; reason: string }
  | { kind: "archiveTooLarge"; limitBytes: number }
  | { kind: "installVerificationFailed"; reason: string }
  | { kind: "launchFailed"; programId: string; reason: string }
  | { kind: "setupConflict"; files: string[] }
  | { kind: "setupUnsupported"; packId: string; reason: SetupUnsupportedReason }
  | { kind: "imageDecode"; reason: string }
  | { kind: "imageTooLarge"; widthPx: number; heightPx: number; maxPixels: number }
  | { kind: "unsupportedFormat"; format: string; supported: string[] }
  | { kind: "libraryNotConfigured" }
  | { kind: "libraryRootInvalid"; reason: RootInvalidReason }
  | { kind: "packInvalid"; reason: string }
  | { kind: "updateFailed"; reason: string }
  | { kind: "internal"; message: string; correlationId: string };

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

export function unreachable(value: never | unknown, what = "Wert"): never {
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
        text: t.notFound.text(t.entity[error.entity] ?? str(error.entity)),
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
        text: t.busyText[error.reason] ?? "",
        safe: s.nothingChanged,
      };
    case "cancelled":
      return { title: t.cancelled.title, text: t.cancelled.text, safe: s.cancelled };
    case "io":
      return {
        title: t.io.title,
        text: t.io.text(t.op[error.op] ?? str(error.op), str(error.path), str(error.message)),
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
        text: t.setupUnsupported.reasons[error.reason] ?? "",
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
        text: t.libraryRootInvalid.reasons[error.reason] ?? "",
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
    default:
      return unreachable(error, "AppError");
  }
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
    default:
      return unreachable(subject, "SignatureSubject");
  }
}
