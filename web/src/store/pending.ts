// Commands the page already calls or marks stale whose families have not landed in the command
// table yet. A name leaves this list when its family lands: the check below stops compiling while
// a landed name is still listed, so no name is pending and real at once.
import { useQuery, type UseQueryResult } from "@tanstack/react-query";
import type { CommandName } from "../bridge";
import { invokeCommand } from "../bridge/call";
import type { AppError, CatalogStatus, FileHandleInfo } from "../bridge/records.generated";
import { commandQueryKey } from "./queries";

export type PendingCommand =
  | "program_launch"
  | "programs_list"
  | "programs_rescan"
  | "project_new_file"
  | "setup_preview"
  | "templates_list";

type Landed = Extract<PendingCommand, CommandName>;
export const NO_PENDING_COMMAND_HAS_LANDED: [Landed] extends [never] ? true : Landed = true;

// The shapes of their requests and results, as far as the page reads them.
export interface PendingInstallationView {
  id: string;
  kind: string;
  version: string | null;
  location: string;
  managedByPlovan: boolean;
}

export interface PendingProgramView {
  id: string;
  name: string;
  installations: PendingInstallationView[];
  updateAvailable?: boolean;
  latest?: { version: string } | null;
}

export interface PendingProgramsView {
  programs: PendingProgramView[];
  catalog?: CatalogStatus;
}

export interface PendingTemplateView {
  id: string;
  title: string;
  target: "program" | "mockup" | "social";
  programId: string | null;
  format: { label: string };
  aspect: number;
  previewUrl: string | null;
}

export interface PendingCommandTypes {
  program_launch: { req: { programId: string; installationId?: string; files?: string[] }; result: unknown };
  programs_list: { req: undefined; result: PendingProgramsView };
  programs_rescan: { req: undefined; result: PendingProgramsView };
  project_new_file: {
    req: { projectId: string; templateId: string; fileName: string };
    result: { ref: { relPath: string }; handle: FileHandleInfo };
  };
  templates_list: { req: undefined; result: PendingTemplateView[] };
}

type PendingName = keyof PendingCommandTypes;
type PendingReq<K extends PendingName> = PendingCommandTypes[K]["req"];
type PendingResult<K extends PendingName> = PendingCommandTypes[K]["result"];

export function callPending<K extends PendingName>(
  command: K,
  ...req: PendingReq<K> extends undefined ? [] : [req: PendingReq<K>]
): Promise<PendingResult<K>> {
  return invokeCommand<PendingResult<K>>(command, req.length > 0 ? { req: req[0] } : undefined);
}

// A cached result of a pending command without a request, keyed like the generated ones.
export function usePendingQuery<K extends PendingName>(
  command: K,
  options: { staleTime?: number; enabled?: boolean } = {},
): UseQueryResult<PendingResult<K>, AppError> {
  return useQuery<PendingResult<K>, AppError>({
    queryKey: commandQueryKey(command),
    queryFn: () => invokeCommand<PendingResult<K>>(command),
    ...options,
  });
}
