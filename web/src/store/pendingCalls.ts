// Calls of commands whose families have not landed in the command table yet, typed here by hand.
// A name leaves this table when the generated client has it; the check below stops compiling
// while a landed name is still listed.
import { useQuery, type UseQueryResult } from "@tanstack/react-query";
import { call, type CommandName, type FileHandleInfo, type ProjectFileEntry } from "../bridge";
import type { AppError } from "../model";
import { commandQueryKey } from "./queries";

export interface ProjectDocument<D = unknown> {
  schemaVersion: number;
  module: "mockup" | "social";
  data: D;
}

export interface ProgramSummary {
  id: string;
  name: string;
  installations: { id: string }[];
}

interface PendingTypes {
  project_read_document: { req: { projectId: string; relPath: string }; result: ProjectDocument | null };
  project_write_document: { req: { projectId: string; relPath: string; document: ProjectDocument }; result: ProjectFileEntry };
  project_new_file: { req: { projectId: string; templateId: string; fileName: string }; result: { ref: { relPath: string }; handle: FileHandleInfo } };
  programs_list: { result: { programs: ProgramSummary[] } };
}

type PendingName = keyof PendingTypes;
type Landed = Extract<PendingName, CommandName>;
export const NO_PENDING_CALL_HAS_LANDED: [Landed] extends [never] ? true : Landed = true;

type RequestOf<K extends PendingName> = PendingTypes[K] extends { req: infer R } ? R : never;

const untyped = call as unknown as (command: string, args?: { req: unknown }) => Promise<unknown>;

export function callPending<K extends PendingName>(command: K, ...req: [RequestOf<K>] extends [never] ? [] : [RequestOf<K>]): Promise<PendingTypes[K]["result"]> {
  return untyped(command, req.length > 0 ? { req: req[0] } : undefined) as Promise<PendingTypes[K]["result"]>;
}

export function usePendingQuery<K extends "programs_list">(command: K, staleTime: number): UseQueryResult<PendingTypes[K]["result"], AppError> {
  return useQuery<PendingTypes[K]["result"], AppError>({ queryKey: commandQueryKey(command), queryFn: () => untyped(command) as Promise<PendingTypes[K]["result"]>, staleTime });
}
