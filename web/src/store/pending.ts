// Commands the page already uses whose families have not landed in the command table yet. A name
// leaves this list when its family lands: the check below stops compiling while a landed name is
// still listed, so no name is pending and real at once. Their records live in pendingRecords.ts
// until the generated ones replace them.
import type { CommandName } from "../bridge";
import { Channel, invokeCommand, makeChannel } from "../bridge/call";
import type { LaunchRecord, LaunchReq } from "./pendingRecords";

export interface PendingCommandTypes {
  program_launch: { req: LaunchReq; result: LaunchRecord };
}

export type PendingCommand = keyof PendingCommandTypes;

type Landed = Extract<PendingCommand, CommandName>;
export const NO_PENDING_COMMAND_HAS_LANDED: [Landed] extends [never] ? true : Landed = true;

type PEntry<K extends PendingCommand> = PendingCommandTypes[K];
export type PendingRequestOf<K extends PendingCommand> = PEntry<K> extends { req: infer R } ? R : never;
export type PendingProgressOf<K extends PendingCommand> = PEntry<K> extends { progress: infer P } ? P : never;
export type PendingResultOf<K extends PendingCommand> = PEntry<K>["result"];
type PendingArgs<K extends PendingCommand> = (PEntry<K> extends { req: infer R } ? { req: R } : unknown) &
  (PEntry<K> extends { progress: infer P } ? { onEvent: Channel<P> } : unknown);
type PendingCallArgs<K extends PendingCommand> = [PendingRequestOf<K> | PendingProgressOf<K>] extends [never]
  ? []
  : [args: PendingArgs<K>];

// The typed road for the names above; it goes through the same untyped call as the generated ones.
export function callPending<K extends PendingCommand>(command: K, ...args: PendingCallArgs<K>): Promise<PendingResultOf<K>> {
  return invokeCommand<PendingResultOf<K>>(command, args[0] as { req?: unknown; onEvent?: Channel<never> } | undefined);
}

export { makeChannel };
