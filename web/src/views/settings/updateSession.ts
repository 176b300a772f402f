// The updates section's session: a check of the application's version, and its install with the
// download's progress and the failure that ends it.
import type { AppError } from "../../store";

export interface UpdateSession {
  checking: boolean;
  offline: boolean;
  installing: boolean;
  // The bar stays once the download reached its end, so the user sees it was complete.
  progress: { shown: boolean; fraction: number | null };
  reached: boolean;
  installError: AppError | null;
}

export const INITIAL_UPDATE: UpdateSession = {
  checking: false,
  offline: false,
  installing: false,
  progress: { shown: false, fraction: null },
  reached: false,
  installError: null,
};

export type UpdateAction =
  | { type: "checkStarted" }
  | { type: "checkSettled"; ok: boolean }
  | { type: "installStarted" }
  | { type: "installProgress"; fraction: number | null }
  | { type: "installSettled"; error: AppError | null };

export function updateReducer(s: UpdateSession, a: UpdateAction): UpdateSession {
  switch (a.type) {
    case "checkStarted":
      return { ...s, checking: true };
    case "checkSettled":
      return { ...s, checking: false, offline: !a.ok };
    case "installStarted":
      return { ...s, installing: true, installError: null, reached: false };
    case "installProgress":
      return { ...s, progress: { shown: true, fraction: a.fraction }, reached: a.fraction === 1 };
    case "installSettled":
      return { ...s, installing: false, installError: a.error, progress: s.reached ? s.progress : { shown: false, fraction: null } };
  }
}
