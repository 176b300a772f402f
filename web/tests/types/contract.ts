// Type-level checks of the typed contract, compiled by `tsc --noEmit` with the page. Each
// `@ts-expect-error` line must stay an error: if a call it guards starts to compile, tsc fails.
import { call, listen, makeChannel } from "../../src/bridge";
import type { AppError } from "../../src/model";
import { describeError } from "../../src/model";
import { invalidate, useCommand } from "../../src/store";

export async function contract(): Promise<void> {
  const jobs = await call("jobs_active");
  jobs satisfies { id: string; progress: number | null }[];
  await call("job_cancel", { req: { jobId: "j1" } });
  await call("settings_update", { req: { ui: { zoomPercent: 120 } } });
  const update = await call("app_update_check");
  update satisfies { available: boolean; version: string | null; checkedAt: string };

  // @ts-expect-error a command that is not in the table
  await call("program_forget", { req: { programId: "krita" } });
  // @ts-expect-error a command that is not in the table, without arguments
  await call("no_such_command");
  // @ts-expect-error the request has the wrong shape
  await call("job_cancel", { req: { jobId: 5 } });
  // @ts-expect-error the request is missing
  await call("job_cancel");
  // @ts-expect-error a command without request takes none
  await call("jobs_active", { req: {} });
  // @ts-expect-error a value outside the set
  await call("settings_update", { req: { ui: { theme: "neon" } } });
  // @ts-expect-error a progress channel for a command that reports none
  await call("job_cancel", { req: { jobId: "j" }, onEvent: makeChannel(() => {}) });

  // @ts-expect-error a name the cache cannot mark: no such command
  invalidate("projects_lists");
  invalidate("settings_get", "jobs_recent");

  await listen("jobs:changed", (p) => p.active satisfies { id: string }[]);
  // @ts-expect-error the payload of "jobs:changed" has no handles
  await listen("jobs:changed", (p) => p.handles);
  // @ts-expect-error an event the core does not send
  await listen("library:scanned", () => {});

  const io: AppError = { kind: "io", op: "write", path: null, message: "x" };
  describeError(io);
  // @ts-expect-error an io error's operation is one of its value set
  const wrongOp: AppError = { kind: "io", op: "schreiben", path: null, message: "x" };
  // @ts-expect-error a kind that does not exist
  const wrongKind: AppError = { kind: "gone" };
  void wrongOp;
  void wrongKind;
}

export function Hooks() {
  const settings = useCommand("settings_get", { staleTime: 30_000 });
  settings.data?.ui.theme satisfies "system" | "paper" | "ink" | undefined;
  // @ts-expect-error no such command to cache
  useCommand("no_such_command");
  return null;
}
